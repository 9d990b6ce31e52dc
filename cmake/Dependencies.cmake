# Every outside library the project uses, found once for all modules.
find_package(Threads REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/InstrumentedLibraries.cmake)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
if(NOT TARGET ZLIB::ZLIB)
  find_package(ZLIB REQUIRED)
endif()
# SHA-1 and MD5 come from nettle (its archive, below: the program holds just
# those two; the TLS stack below libcurl loads its own shared copy when the
# first request needs it); random bytes from the kernel.
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)

# SQLite and nettle are linked from their static archives (their -dev
# packages ship them). Debian builds both shared libraries to be bound at
# load, and SQLite's calls between its own functions go through the symbol
# table: as shared libraries they cost every process start some 1,300
# symbol lookups and a dozen written pages before main(), for code that the
# window's first frame never runs. Linked in, those calls are direct.
find_library(TAVIX_SQLITE_ARCHIVE NAMES libsqlite3.a)
find_library(TAVIX_NETTLE_ARCHIVE NAMES libnettle.a)
if(TAVIX_SQLITE_ARCHIVE)
  set_target_properties(SQLite::SQLite3 PROPERTIES IMPORTED_LOCATION ${TAVIX_SQLITE_ARCHIVE})
  # What the archive's objects call outside themselves.
  set_property(TARGET SQLite::SQLite3 APPEND PROPERTY INTERFACE_LINK_LIBRARIES m Threads::Threads ${CMAKE_DL_LIBS})
endif()
if(TAVIX_NETTLE_ARCHIVE)
  set_target_properties(PkgConfig::NETTLE PROPERTIES INTERFACE_LINK_LIBRARIES ${TAVIX_NETTLE_ARCHIVE})
endif()
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(NOT TARGET PkgConfig::PLIST)
  pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
endif()
if(TAVIX_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Widgets DBus Gui Test)
endif()

// QtApplicationTest: a fixture whose tests run with a QApplication (made for
// the test when none exists yet, ended with it).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace apptest {

class QtApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qApp == nullptr) m_qt = std::make_unique<QApplication>(m_argc, m_argv);
  }

 private:
  int m_argc = 1;
  char m_name[8] = "tests";
  char* m_argv[2] = {m_name, nullptr};
  std::unique_ptr<QApplication> m_qt;
};

}  // namespace apptest

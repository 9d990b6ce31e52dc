/*
 * Reads sdk-probe JSON arguments, given inline or as "@PATH" whose file is read whole, and accepts
 * any top-level value, scalars included. It also writes values back as compact JSON with sorted
 * keys. parseJsonArgument hands the error text back to its caller, while jsonArgument prints it
 * through badArgument.
 */
#include "testing/probes/sdk/ProbeJson.h"

#include <fstream>
#include <iterator>

#include "platform/storage/Json.h"
#include "testing/probes/sdk/ProbeCommand.h"

namespace sdkprobe {

std::optional<platform::Value> parseJsonArgument(const std::string& argument, std::string& error) {
  std::string text = argument;
  if (!text.empty() && text[0] == '@') {
    std::ifstream in(text.substr(1), std::ios::binary);
    if (!in) {
      error = "cannot read " + text.substr(1);
      return std::nullopt;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  platform::JsonReadOptions read;
  read.allowFragments = true;
  platform::Result<platform::Value> parsed = platform::Json::parse(text, read);
  if (!parsed.ok()) {
    error = "invalid JSON: " + parsed.error().localizedDescription();
    return std::nullopt;
  }
  return parsed.value();
}

// Callers that get none only need to return an exit status, since the "=> error: " line is already
// out.
std::optional<platform::Value> jsonArgument(const std::string& argument) {
  std::string error;
  std::optional<platform::Value> json = parseJsonArgument(argument, error);
  if (!json) badArgument(error);
  return json;
}

std::string compactJson(const platform::Value& value) {
  platform::JsonWriteOptions write;
  write.allowFragments = true;
  write.sortedKeys = true;
  platform::Result<std::string> text = platform::Json::serialize(value, write);
  // When serialization fails, the value's description is returned instead, so a result line can
  // always be printed.
  return text.ok() ? text.value() : value.description();
}

}  // namespace sdkprobe

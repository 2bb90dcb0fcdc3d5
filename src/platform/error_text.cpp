#include "platform/error_text.h"

namespace pelicove::platform {
namespace {

// The C runtime on either system capitalises only the first word ("No such file or directory").
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::string errorText(int err) {
  // The category's message is strerror's text, without strerror's shared buffer.
  return lowerFirst(std::generic_category().message(err));
}

std::string errorText(const std::error_code& ec) {
  return lowerFirst(ec.message());
}

std::string osErrorText(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errorText(err);
  return text;
}

}  // namespace pelicove::platform

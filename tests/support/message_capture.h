// Records the messages the libraries issue through gen_msg_hook while the
// object lives, and puts the previous hook back afterwards.
#pragma once

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/genout.h"
#include "shared/indgen.h"

namespace testsupport {

class MessageCapture {
 public:
  struct Message {
    int code;  // 3 error, 4 warning, 5 info, 6 debug, 102 fatal
    std::string text;
  };

  MessageCapture() : saved_(gen_msg_hook), outer_(current()) {
    current() = this;
    gen_msg_hook = &MessageCapture::record;
  }
  ~MessageCapture() {
    gen_msg_hook = saved_;
    current() = outer_;
  }
  MessageCapture(const MessageCapture &) = delete;
  MessageCapture &operator=(const MessageCapture &) = delete;

  const std::vector<Message> &messages() const { return messages_; }
  void clear() { messages_.clear(); }

  // Texts of the messages with the given code, in order.
  std::vector<std::string> texts(int code) const {
    std::vector<std::string> out;
    for (const Message &m : messages_)
      if (m.code == code) out.push_back(m.text);
    return out;
  }
  bool has(int code, const std::string &text) const {
    for (const Message &m : messages_)
      if (m.code == code && m.text == text) return true;
    return false;
  }
  // Every message as "E:text", "W:text", "I:text", "D:text" or "<code>:text",
  // then forgets them.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    for (const Message &m : messages_) out.push_back(prefix(m.code) + m.text);
    messages_.clear();
    return out;
  }

 private:
  static MessageCapture *&current() {
    static MessageCapture *active = nullptr;
    return active;
  }
  static std::string prefix(int code) {
    switch (code) {
      case 3: return "E:";
      case 4: return "W:";
      case 5: return "I:";
      case 6: return "D:";
      default: return std::to_string(code) + ":";
    }
  }
  static void record(int code, const char *format, va_list args) {
    MessageCapture *self = current();
    if (self == nullptr) return;
    // Formatted by the library's own engine, as the real output would be.
    std::string text;
    if (format != nullptr) {
      va_list copy;
      va_copy(copy, args);
      char *formatted = gen_vformat_alloc(format, copy);
      va_end(copy);
      if (formatted != nullptr) text = formatted;
      free(formatted);
    }
    self->messages_.push_back({code, text});
  }

  gen_msg_fn saved_;
  MessageCapture *outer_;
  std::vector<Message> messages_;
};

}  // namespace testsupport

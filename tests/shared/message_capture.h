// Captures the messages of the runtime library: while the object lives the
// message hook records each message's code and text instead of printing it.
#pragma once

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/genout.h"
#include "shared/indgen.h"

namespace testsupport {

struct Message {
  int code;
  std::string text;
};

class MessageCapture {
 public:
  MessageCapture() : saved_(gen_msg_hook) {
    current_ = this;
    gen_msg_hook = &MessageCapture::record;
  }
  ~MessageCapture() {
    gen_msg_hook = saved_;
    current_ = nullptr;
  }
  MessageCapture(const MessageCapture &) = delete;
  MessageCapture &operator=(const MessageCapture &) = delete;

  const std::vector<Message> &messages() const { return messages_; }
  // The texts of the messages with the given code, in order.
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

 private:
  static void record(int code, const char *format, va_list args) {
    std::string text;
    if (format) {
      char *formatted = gen_vformat_alloc(format, args);
      text = formatted;
      free(formatted);
    }
    current_->messages_.push_back({code, text});
  }

  static inline MessageCapture *current_ = nullptr;
  gen_msg_fn saved_;
  std::vector<Message> messages_;
};

}  // namespace testsupport

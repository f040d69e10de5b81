// STP log records: the buffer and its capacity rule, the hand-over to the
// trace log and to the subclasses' destinations, and the local time stamp.
#include "shared/stp_transport/stp_log.h"

#include <cstring>

#include "platform/local_time.h"
#include "shared/gen_format.h"
#include "shared/gen_hex.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/gen_asprintf.h"
#include "shared/qvr_log.h"

namespace {

const char kNullOriginator[] = "NULL originator";
const char kLeftoverText[] = "logStart called but still have log data";

// Serials of originator names; 0 is never handed out.
uint64_t g_nameSerial = 0;

}  // namespace

// --- Originators -------------------------------------------------------------------

STPLogOriginator::STPLogOriginator() : nameSerial_(++g_nameSerial) {}

STPLogOriginator::~STPLogOriginator() { gen_free_hook(displayName_); }

// Takes ownership of name, which may be null, and frees the previous name. The serial moves on
// even when the name is cleared or set to equal text, so a log that cached the old name looks it
// up again at its next logEnd.
void STPLogOriginator::adopt(char *name) {
  gen_free_hook(displayName_);
  displayName_ = name;
  nameSerial_ = ++g_nameSerial;
}

// The copy is made before adopt frees the old name, so passing this object's own getDisplayName()
// works.
void STPLogOriginator::setDisplayName(const char *name) { adopt(name ? gen_strdup(name) : nullptr); }

void STPLogOriginator::setDisplayNameFormat(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // Formatting finishes before the old name is released, so the arguments may refer to it.
  char *name = format ? gen_vasprintf(format, args) : nullptr;
  va_end(args);
  adopt(name);
}

// --- The record buffer ------------------------------------------------------------

STPLog::STPLog()
    : text_(static_cast<char *>(gen_calloc_hook(kInitialCapacity, 1))), capacity_(kInitialCapacity) {}

STPLog::~STPLog() { gen_free_hook(text_); }

void STPLog::writePrefix(const STPLogOriginator *) {}

void STPLog::writeRecord(const char *) {}

// Doubles the capacity until length_ + n + 1 bytes fit, the extra byte being the NUL. With length_
// 16000 and n 1000, needed is 17001 and the buffer goes from 16384 to 32768. When the maximum is
// still too small the record does not fail: store and appendFormatV cut the text to the room there
// is.
void STPLog::reserve(uint64_t n) {
  uint64_t needed = static_cast<uint64_t>(length_) + n + 1;
  if (needed <= capacity_ || capacity_ >= kMaxCapacity) return;
  // 64-bit, so doubling cannot wrap before the limit is tested.
  uint64_t wanted = capacity_;
  while (wanted < needed && wanted < kMaxCapacity) wanted *= 2;
  if (wanted > kMaxCapacity) wanted = kMaxCapacity;
  text_ = static_cast<char *>(gen_realloc_hook(text_, static_cast<int64_t>(wanted)));
  capacity_ = static_cast<uint32_t>(wanted);
}

void STPLog::store(const char *bytes, uint64_t n) {
  if (growable_) reserve(n);
  // Relies on length_ staying at or below capacity_ - 1, which every appender keeps; otherwise
  // this unsigned difference would wrap.
  uint64_t room = capacity_ - 1 - length_;
  uint64_t k = n < room ? n : room;
  if (k != 0) memcpy(text_ + length_, bytes, static_cast<size_t>(k));
  length_ += static_cast<uint32_t>(k);
  text_[length_] = '\0';
}

void STPLog::append(const char *text) {
  if (!text) return;
  if (growable_) {
    store(text, strlen(text));
    return;
  }
  // Character by character: the text may be far longer than the room, and
  // no more of it than fits is looked at.
  while (*text != '\0' && !isFull()) text_[length_++] = *text++;
  text_[length_] = '\0';
}

void STPLog::appendBytes(const char *bytes, uint32_t count) {
  if (bytes) store(bytes, count);
}

void STPLog::appendFormat(const char *format, ...) {
  va_list args;
  va_start(args, format);
  appendFormatV(format, args);
  va_end(args);
}

// Formats straight into the free tail and repeats the work only when a growable buffer proved too
// small. With length_ 16380 and capacity 16384, room is 4: a 10-character text leaves 3 characters
// in the fixed mode, while the growable mode enlarges the buffer to 32768 and formats all 10
// again.
void STPLog::appendFormatV(const char *format, va_list args) {
  uint32_t room = capacity_ - length_;
  va_list copy;
  // A formatting pass uses up its va_list, so each pass works on a copy and args stays fresh for
  // the second.
  va_copy(copy, args);
  int produced = gen_vsnprintf(text_ + length_, room, format, copy);
  va_end(copy);
  if (produced < 0) {
    // Cuts off whatever a failed pass left behind; the record stays as it was before the call.
    text_[length_] = '\0';
    return;
  }
  uint64_t n = static_cast<uint64_t>(produced);
  if (growable_ && n > room - 1) {
    reserve(n);
    room = capacity_ - length_;
    va_copy(copy, args);
    gen_vsnprintf(text_ + length_, room, format, copy);
    va_end(copy);
  }
  // The formatter stored min(n, room - 1) characters; count exactly those.
  uint64_t stored = n < room - 1 ? n : room - 1;
  length_ += static_cast<uint32_t>(stored);
  text_[length_] = '\0';
}

void STPLog::appendHex(uint32_t value, bool separator) { appendHex64(value, separator); }

void STPLog::appendHex64(uint64_t value, bool separator) {
  if (!growable_ && isFull()) return;
  // Room for "0x", sixteen digits and ", " without a NUL, since store is given the count.
  char text[2 + 16 + 2] = {'0', 'x'};
  int n = 2 + gen_hex_text(text + 2, value, 1);
  if (separator) {
    text[n++] = ',';
    text[n++] = ' ';
  }
  store(text, static_cast<uint64_t>(n));
}

// --- Records ------------------------------------------------------------------------

void STPLog::logStart(const STPLogOriginator *originator) {
  if (length_ != 0) {
    QVRLog_String(originator ? originator->getDisplayName() : kNullOriginator, kLeftoverText);
    QVRLog_String("STPLogError", kLeftoverText);
    length_ = 0;
    text_[0] = '\0';
  }
  // The prefix is ordinary record text: it uses up capacity, reaches the trace log too, and makes
  // length_ nonzero before the caller has appended anything.
  writePrefix(originator);
}

void STPLog::logEnd(const STPLogOriginator *originator) {
  text_[length_] = '\0';

  const char *category = kNullOriginator;
  if (originator) {
    // The name is looked up again only when the originator, or its name,
    // changed since the last record.
    if (originator != cachedOriginator_ || originator->displayNameSerial() != cachedSerial_) {
      cachedName_.assign(originator->getDisplayName());
      cachedOriginator_ = originator;
      cachedSerial_ = originator->displayNameSerial();
    }
    category = cachedName_.c_str();
  }

  // The trace log gets the record without its final newline.
  if (length_ != 0 && text_[length_ - 1] == '\n') {
    // The newline is hidden under a NUL for the call and then put back, which avoids copying the
    // record.
    text_[length_ - 1] = '\0';
    QVRLog_String(category, text_);
    text_[length_ - 1] = '\n';
  } else {
    QVRLog_String(category, text_);
  }

  // The destination gets it with exactly one final newline; in a full
  // buffer the newline takes the place of the last character.
  if (length_ != 0 && text_[length_ - 1] != '\n') {
    // In a full fixed buffer this stores nothing, and the next line then overwrites the last
    // character. An empty record gets no newline.
    store("\n", 1);
    if (text_[length_ - 1] != '\n') text_[length_ - 1] = '\n';
  }
  writeRecord(text_);

  // Done after writeRecord, because the reallocation may move the buffer and cut its text. A
  // capacity of exactly 65536 is kept.
  if (growable_ && capacity_ > kShrinkAbove) {
    text_ = static_cast<char *>(gen_realloc_hook(text_, kInitialCapacity));
    capacity_ = kInitialCapacity;
  }
  length_ = 0;
  text_[0] = '\0';
}

// --- Line forms -------------------------------------------------------------------

void STPLog::beginMessageRecord(const STPLogOriginator *originator, const char *kind, const char *name) {
  logStart(originator);
  append(kind);
  append(": ");
  append(name);
  append(": ");
}

void STPLog::beginMessageRecord(const STPLogOriginator *originator, const char *kind, const char *name,
                                int nameLength) {
  logStart(originator);
  append(kind);
  append(": ");
  // The sign is tested before the cast: a length of -1 would otherwise become 4294967295.
  if (name && nameLength > 0) appendBytes(name, static_cast<uint32_t>(nameLength));
  append(": ");
}

void STPLog::appendFieldName(const char *name, bool first) {
  if (!first) append(", ");
  append(name);
  append(":");
}

void STPLog::appendQuoted(const char *text) {
  append("\"");
  append(text);
  append("\"");
}

void STPLog::logSendFailed(const STPLogOriginator *originator, const char *name, const char *reason) {
  logStart(originator);
  appendFormat("SEND FAILED: %s (%s)\n", name ? name : "", reason ? reason : "");
  logEnd(originator);
}

void STPLog::logTransportRefused(const STPLogOriginator *originator, const char *name) {
  logStart(originator);
  // No newline here; logEnd adds it for the destination.
  appendFormat("\tFAILED TO SEND: %s, transport indicates error", name ? name : "");
  logEnd(originator);
}

// --- Subclasses -------------------------------------------------------------------

STPFileLog::STPFileLog(FILE *file, bool ownsFile) : file_(file), ownsFile_(ownsFile) {}

STPFileLog::~STPFileLog() {
  if (ownsFile_ && file_) fclose(file_);
}

void STPFileLog::writeRecord(const char *text) {
  if (!file_) return;
  size_t n = strlen(text);
  if (n != 0) fwrite(text, 1, n, file_);
}

void TimestampedSTPFileLog::writePrefix(const STPLogOriginator *) {
  // One buffer serves all logs of this class; append copies the text out at once, so the next
  // record may overwrite it.
  static char prefix[1024];
  formatTimestamp(prefix, sizeof prefix, ": ");
  append(prefix);
}

void TimestampedSTPStdErrLog::writePrefix(const STPLogOriginator *) {
  static char prefix[1024];
  formatTimestamp(prefix, sizeof prefix, ": ");
  append(prefix);
}

void TimestampedSTPStdErrLog::writeRecord(const char *text) {
  size_t n = strlen(text);
  if (n != 0) fwrite(text, 1, n, stderr);
  fflush(stderr);
}

// --- Time stamps ------------------------------------------------------------------

int formatTimestamp(char *buffer, uint32_t size, const char *suffix) {
  int64_t filetime = plat_local_filetime();
  // Keeps the remainders below from turning negative.
  if (filetime < 0) filetime = 0;
  // The count is in units of 100 ns. For example, 37230000050 gives 3723 seconds and a rest of 50,
  // hence "01:02:03.000005".
  int64_t seconds = filetime / 10000000;
  int hours = static_cast<int>(seconds / 3600 % 24);
  int minutes = static_cast<int>(seconds / 60 % 60);
  int secs = static_cast<int>(seconds % 60);
  // Truncates rather than rounds, so the value never exceeds 999999 and six digits suffice.
  int micros = static_cast<int>(filetime % 10000000 / 10);
  return gen_snprintf(buffer, size, "%02d:%02d:%02d.%06d%s", hours, minutes, secs, micros, suffix ? suffix : "");
}

char *STPLog::newTimestamp() {
  // Fifteen characters and the NUL fill this exactly.
  char *stamp = static_cast<char *>(gen_calloc_hook(16, 1));
  if (stamp) formatTimestamp(stamp, 16, "");
  return stamp;
}

char *currentTimestamp() {
  static char stamp[16];
  formatTimestamp(stamp, sizeof stamp, "");
  return stamp;
}

// STP logs: the record builder every protocol connection writes its traffic
// with ("SEND: ", "RECV: " and "REPLY: " lines, negotiation and status lines),
// and the ways a finished record leaves it.
//
// A log holds one record at a time. logStart begins it and lets the subclass
// write its prefix, the appenders add text, and logEnd files the record in the
// host's trace log under the originator's display name, hands it with exactly
// one final newline to writeRecord, and empties the buffer:
//
//   STPLog            trace log only
//   STPFileLog        ... and a C stream, written unchanged, not flushed
//   TimestampedSTPFileLog    the same, each record after "hh:mm:ss.uuuuuu: "
//   TimestampedSTPStdErrLog  standard error, time-stamped, flushed per record
//
// The buffer starts at 16384 bytes. In the fixed mode (the default) text
// beyond capacity - 1 characters is dropped without notice; in the growable
// mode the buffer doubles until the record fits and is cut back to 16384
// bytes after a record that needed more than 65536.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "shared/libcxxutil/rcstring.h"

// What a record is filed under in the trace log: the display name of the
// connection that wrote it. STPSpecClass derives from it and keeps its
// display name here; every change of the name is seen by the logs that
// cached the old one.
class STPLogOriginator {
 public:
  STPLogOriginator(const STPLogOriginator &) = delete;
  STPLogOriginator &operator=(const STPLogOriginator &) = delete;

  // The display name; "" until one is set.
  const char *getDisplayName() const { return displayName_ ? displayName_ : ""; }
  // Replaces the display name by a copy of name (null: no name).
  void setDisplayName(const char *name);
  // printf-style form of setDisplayName, through the library's formatter.
  void setDisplayNameFormat(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // A process-wide unique number for the current name: two names, of one
  // object or of two objects that happened to share an address, never share
  // a serial.
  uint64_t displayNameSerial() const { return nameSerial_; }

 protected:
  STPLogOriginator();
  ~STPLogOriginator();

 private:
  void adopt(char *name);

  char *displayName_ = nullptr;
  uint64_t nameSerial_ = 0;
};

class STPLog {
 public:
  static constexpr uint32_t kInitialCapacity = 16384;
  // A growable buffer larger than this is cut back after its record.
  static constexpr uint32_t kShrinkAbove = 65536;
  // The largest buffer a growable log makes: doubling a 32-bit capacity
  // cannot go further. Text beyond it is cut as in the fixed mode.
  static constexpr uint32_t kMaxCapacity = 0x80000000u;

  STPLog();
  virtual ~STPLog();
  STPLog(const STPLog &) = delete;
  STPLog &operator=(const STPLog &) = delete;

  // Called by logStart once the buffer is empty; appends whatever a record
  // begins with. Nothing here.
  virtual void writePrefix(const STPLogOriginator *originator);
  // Called by logEnd with the finished record, which ends with one newline
  // (or is empty). Nothing here.
  virtual void writeRecord(const char *text);

  // false: fixed mode, text beyond the capacity is cut; true: the buffer
  // grows to hold the whole record. Switching back keeps the capacity.
  void setGrowable(bool growable) { growable_ = growable; }
  bool isGrowable() const { return growable_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t length() const { return length_; }
  // The record so far, NUL-terminated.
  const char *text() const { return text_; }

  // Appenders. Each keeps the record NUL-terminated and, in the fixed mode,
  // stores as much of its text as fits.
  void append(const char *text);                        // null is ignored
  void appendBytes(const char *bytes, uint32_t count);  // null is ignored
  void appendFormat(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void appendFormatV(const char *format, va_list args) __attribute__((format(printf, 2, 0)));
  // "0x" and lower-case hex digits without leading zeros ("0x0" for zero),
  // then ", " when separator is set.
  void appendHex(uint32_t value, bool separator);
  void appendHex64(uint64_t value, bool separator);

  // Begins a record for an originator (or null). Text left from a record
  // that was never ended is reported to the trace log and dropped.
  void logStart(const STPLogOriginator *originator);
  // Finishes the record, hands it on and empties the buffer.
  void logEnd(const STPLogOriginator *originator);

  // --- Line forms of the protocol traffic. ---
  // Begins a record "<kind>: <name>: " (kind "SEND", "RECV" or "REPLY");
  // the writer appends the fields and ends the record. The second form takes
  // the name as characters and a length (a word read from a body in place).
  void beginMessageRecord(const STPLogOriginator *originator, const char *kind, const char *name);
  void beginMessageRecord(const STPLogOriginator *originator, const char *kind, const char *name, int nameLength);
  // ", " unless first, then the field name and ":".
  void appendFieldName(const char *name, bool first);
  // The text between two double-quote characters, without escapes; a null
  // text gives an empty pair.
  void appendQuoted(const char *text);
  // The whole record "SEND FAILED: <name> (<reason>)\n".
  void logSendFailed(const STPLogOriginator *originator, const char *name, const char *reason);
  // The whole record "\tFAILED TO SEND: <name>, transport indicates error".
  void logTransportRefused(const STPLogOriginator *originator, const char *name);

  // The local time stamp without suffix in a new 16-byte buffer (free it
  // with gen_free); null only when the allocator gives null.
  [[nodiscard]] static char *newTimestamp();

 private:
  // Growable mode: makes room for n more characters (up to kMaxCapacity).
  void reserve(uint64_t n);
  // Stores up to n bytes by the capacity rule.
  void store(const char *bytes, uint64_t n);
  bool isFull() const { return length_ >= capacity_ - 1; }

  bool growable_ = false;
  char *text_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  const STPLogOriginator *cachedOriginator_ = nullptr;
  uint64_t cachedSerial_ = 0;
  RcString cachedName_;
};

// A log whose records also go to a C stream (may be null: then nowhere),
// written with one fwrite each and not flushed.
class STPFileLog : public STPLog {
 public:
  // With ownsFile set the destructor closes the stream.
  STPFileLog(FILE *file, bool ownsFile);
  ~STPFileLog() override;

  void writeRecord(const char *text) override;
  FILE *file() const { return file_; }

 private:
  FILE *file_;
  bool ownsFile_;
};

// A file log that begins each record with the local time stamp and ": ".
class TimestampedSTPFileLog : public STPFileLog {
 public:
  TimestampedSTPFileLog(FILE *file, bool ownsFile) : STPFileLog(file, ownsFile) {}
  void writePrefix(const STPLogOriginator *originator) override;
};

// A log whose records go to standard error, time-stamped, each flushed. The
// record is data: percent signs and backslashes arrive as they are.
class TimestampedSTPStdErrLog : public STPLog {
 public:
  TimestampedSTPStdErrLog() = default;
  void writePrefix(const STPLogOriginator *originator) override;
  void writeRecord(const char *text) override;
};

// Writes the local time stamp "hh:mm:ss.uuuuuu" (15 characters) and the
// suffix (null counts as empty) into buffer through gen_snprintf (at most
// size - 1 characters and a NUL) and returns the length of the whole text.
int formatTimestamp(char *buffer, uint32_t size, const char *suffix);
// The time stamp without suffix in one static buffer, overwritten by each
// call.
char *currentTimestamp();

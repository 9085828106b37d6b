// Errors travel as exceptions that carry a class name and a message; the last-chance report of the
// Windows program prints both, with a code location that is stable for each place that raises.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace pictrim {

class Exception : public std::exception {
 public:
  // The default arguments are evaluated where the exception is constructed, i.e. at the raise site.
  explicit Exception(std::string message, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE());

  virtual const char* ClassName() const noexcept { return "Exception"; }
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // A 32-bit value that identifies the raise site (source file and line): the same in every run of
  // one build, different for different sites.
  uint32_t RaiseSite() const noexcept;
  const char* File() const noexcept { return file_; }
  int Line() const noexcept { return line_; }

 private:
  std::string message_;
  const char* file_;
  int line_;
};

#define PICTRIM_EXCEPTION_CLASS(Name)                                                  \
  class Name : public Exception {                                                       \
   public:                                                                              \
    using Exception::Exception;                                                         \
    const char* ClassName() const noexcept override { return #Name; }                   \
  }

PICTRIM_EXCEPTION_CLASS(EOutOfResources);     // a bitmap the platform refuses
PICTRIM_EXCEPTION_CLASS(EOutOfMemory);        // memory exhausted anywhere
PICTRIM_EXCEPTION_CLASS(EInvalidGraphic);     // unknown extension; damaged picture data
PICTRIM_EXCEPTION_CLASS(EFOpenError);         // a picture file that cannot be opened
PICTRIM_EXCEPTION_CLASS(EFCreateError);       // a copy that cannot be created
PICTRIM_EXCEPTION_CLASS(EWriteError);         // a write refused after creation
PICTRIM_EXCEPTION_CLASS(EJPEG);               // libjpeg failures
PICTRIM_EXCEPTION_CLASS(EJpeg2000Error);      // OpenJPEG failures
PICTRIM_EXCEPTION_CLASS(EIniFileException);   // a refused settings write
PICTRIM_EXCEPTION_CLASS(ERegistryException);  // a refused registry write

// printf-style formatting into a std::string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pictrim

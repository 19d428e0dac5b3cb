// The failures of the system. Every one carries its message as narrow (UTF-8) text; the error
// box and quorvane-send show only that message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// The silent end of a send: the user cancelled, nothing is shown.
class EAbort : public Exception {
  public:
    EAbort() : Exception("Operation aborted") {}
};

// Invalid address, failed HTTP call, refused status or content type.
class ESOAPHTTPException : public Exception {
  public:
    explicit ESOAPHTTPException(std::string message, int32_t statusCode = 0)
        : Exception(std::move(message)), statusCode_(statusCode) {}
    int32_t StatusCode() const noexcept { return statusCode_; }

  private:
    int32_t statusCode_;
};

// A response that is not well-formed XML.
class EDOMParseError : public Exception {
  public:
    EDOMParseError(std::string message, std::string reason, int line, std::string srcText)
        : Exception(std::move(message)),
          reason_(std::move(reason)),
          line_(line),
          srcText_(std::move(srcText)) {}
    const std::string& Reason() const noexcept { return reason_; }
    int Line() const noexcept { return line_; }
    const std::string& SrcText() const noexcept { return srcText_; }

  private:
    std::string reason_;
    int line_;
    std::string srcText_;
};

// A well-formed response of the wrong shape.
class ESOAPDomConvertError : public Exception {
  public:
    using Exception::Exception;
};

// A SOAP fault, or a header entry that had to be understood.
class ERemotableException : public Exception {
  public:
    ERemotableException(std::string message, std::u16string faultCode = {},
                        std::u16string faultActor = {}, std::u16string faultDetail = {})
        : Exception(std::move(message)),
          faultCode_(std::move(faultCode)),
          faultActor_(std::move(faultActor)),
          faultDetail_(std::move(faultDetail)) {}
    const std::u16string& FaultCode() const noexcept { return faultCode_; }
    const std::u16string& FaultActor() const noexcept { return faultActor_; }
    const std::u16string& FaultDetail() const noexcept { return faultDetail_; }

  private:
    std::u16string faultCode_;
    std::u16string faultActor_;
    std::u16string faultDetail_;
};

// A fault text element with other content than one text node.
class EXMLDocError : public Exception {
  public:
    using Exception::Exception;
};

// A text that should have been an integer.
class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

// A chosen file that cannot be opened.
class EFOpenError : public Exception {
  public:
    using Exception::Exception;
};

// A file that cannot be created or written.
class EFCreateError : public Exception {
  public:
    using Exception::Exception;
};

// Exceptions, message formatting and the small text and number conversions the
// rest of the system shares.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

// Root of every failure the system raises. Message() and what() give the text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message);
    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// A silent exception: it ends an operation without an error box.
class EAbort : public Exception {
public:
    using Exception::Exception;
};
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
class EVariantError : public Exception {
public:
    using Exception::Exception;
};
class EListError : public Exception {
public:
    using Exception::Exception;
};
// A file that could not be read or written. Besides the system's message it may carry
// the cause in words an operator understands ("The folder /srv/data cannot be written."),
// for the boxes that offer a way on; empty when there is nothing more to say.
class EStreamError : public Exception {
public:
    using Exception::Exception;
    EStreamError(std::string message, std::string reason) : Exception(std::move(message)), FReason(std::move(reason)) {}
    const std::string& Reason() const noexcept { return FReason; }

private:
    std::string FReason;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// The system's message texts that several layers raise.
namespace Msg {
inline constexpr const char* VarTypeCastError = "Invalid variant type conversion";
inline constexpr const char* ListIndexError = "List index out of bounds (%d)";
inline constexpr const char* FOpenError = "Cannot open file %s";
inline constexpr const char* FCreateError = "Cannot create file %s";
inline constexpr const char* WriteError = "Stream write error";
inline constexpr const char* ReadError = "Stream read error";
}  // namespace Msg

// One argument of Format: text for %s, a whole number for %d, a number for %g.
using FormatArg = std::variant<std::string, int64_t, double>;

// Replaces %s, %d and %g in order with the arguments; "%%" gives "%".
std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args);

// Raises EAbort.
[[noreturn]] void Abort();
// Raises EListError "List index out of bounds (index)".
[[noreturn]] void ListIndexError(int64_t index);

// ASCII case folding: only 'a'..'z' and 'A'..'Z' change; no locale is consulted.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
std::string Trim(std::string_view text);

// Decimal text of whole numbers; shortest text that reads back to the same double.
std::string IntToStr(int64_t value);
std::string FloatToStr(double value);

// Whole numbers: optional blanks around, optional sign, decimal digits or a '$' / "0x"
// hexadecimal form. False when the text is not such a number or does not fit.
bool TryStrToInt64(std::string_view text, int64_t& value);
bool TryStrToInt(std::string_view text, int32_t& value);
// Numbers with '.' as the decimal point and an optional exponent, blanks around allowed;
// "NaN", "INF" and "-INF" read back what FloatToStr writes for those values.
bool TryStrToFloat(std::string_view text, double& value);

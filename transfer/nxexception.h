#pragma once

#include <stdexcept>
#include <string>

namespace nx {

// The base exception of the transfer library. Callers that report a failure as text use
// ClassName() + "-" + what(), so every subclass names itself.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual const char* ClassName() const noexcept { return "Exception"; }
};

// Declares `class Name : public Base` whose ClassName() is "Name".
#define NX_DECLARE_EXCEPTION(Name, Base)                                  \
    class Name : public Base {                                            \
    public:                                                               \
        using Base::Base;                                                 \
        const char* ClassName() const noexcept override { return #Name; } \
    }

// The runtime's conversion error (malformed text where a number or an encoding was expected)
// and range error (a count or index outside its data), shared by the library's units.
NX_DECLARE_EXCEPTION(EConvertError, Exception);
NX_DECLARE_EXCEPTION(ERangeError, Exception);

}  // namespace nx

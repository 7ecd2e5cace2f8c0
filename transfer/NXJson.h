#pragma once

// A small object model for JSON values: a base with identity equality, a Boolean value with
// shared true and false instances, and a null value.

#include <cstdint>
#include <memory>
#include <string>

#include "transfer/nxexception.h"

namespace nx {

NX_DECLARE_EXCEPTION(NotImplmentedFeature, Exception);

class TNXJsonAbstractObject {
public:
    TNXJsonAbstractObject() = default;
    virtual ~TNXJsonAbstractObject() = default;
    // Values are identities: equality compares addresses, so copies would never be equal.
    TNXJsonAbstractObject(const TNXJsonAbstractObject&) = delete;
    TNXJsonAbstractObject& operator=(const TNXJsonAbstractObject&) = delete;

    // True exactly when Value is this very object.
    virtual bool equals(const TNXJsonAbstractObject* Value) const;
    // A new object owned by the caller; raises NotImplmentedFeature unless a class provides it.
    virtual std::unique_ptr<TNXJsonAbstractObject> Clone() const;
    // "ClassName <ADDRESS>" with the address in upper-case hexadecimal, two digits a byte.
    virtual std::string toString() const;
    virtual const char* ClassName() const { return "TNXJsonAbstractObject"; }

    // The object's address folded into 32 bits; the same on every call.
    std::int32_t hash() const;
    // True for any non-null Value, whatever its class.
    bool instanceOf(const TNXJsonAbstractObject* Value) const;
};

class Boolean_ : public TNXJsonAbstractObject {
public:
    explicit Boolean_(bool b) : fvalue(b) {}

    // The shared instances live for the whole run; callers never free them.
    static const Boolean_* TRUE_();
    static const Boolean_* FALSE_();
    // One of the shared instances, never a new object.
    static const Boolean_* valueOf(bool b) { return b ? TRUE_() : FALSE_(); }

    bool boolValue() const { return fvalue; }
    // A new object even for a shared instance.
    std::unique_ptr<TNXJsonAbstractObject> Clone() const override;
    std::string toString() const override { return fvalue ? "true" : "false"; }
    const char* ClassName() const override { return "_Boolean"; }

private:
    const bool fvalue;
};

class NULL_ : public TNXJsonAbstractObject {
public:
    // True for a null Value and for any NULL_, of this class or a derived one.
    bool equals(const TNXJsonAbstractObject* Value) const override;
    std::string toString() const override { return "null"; }
    const char* ClassName() const override { return "__NULL"; }
};

}  // namespace nx

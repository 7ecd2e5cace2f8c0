/*
 * Implements the JSON base object's identity equality, address-based hash and text form, the two
 * shared Boolean instances, and null equality. The shared Booleans live in a function-local
 * static, built once on the first call to either accessor.
 */
#include "transfer/NXJson.h"

#include <cinttypes>
#include <cstdio>

namespace nx {
namespace {

struct SharedBooleans {
    // The false value is created first, as the peers do.
    Boolean_ falseValue{false};
    Boolean_ trueValue{true};
};

const SharedBooleans& Shared() {
    static const SharedBooleans shared;
    return shared;
}

}  // namespace

bool TNXJsonAbstractObject::equals(const TNXJsonAbstractObject* Value) const {
    return Value == this;
}

std::unique_ptr<TNXJsonAbstractObject> TNXJsonAbstractObject::Clone() const {
    throw NotImplmentedFeature("Not imp");
}

std::string TNXJsonAbstractObject::toString() const {
    char address[2 * sizeof(std::uintptr_t) + 1];
    // The address is zero-padded to two hex digits per pointer byte, 16 digits on a 64-bit build.
    std::snprintf(address, sizeof address, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<std::uintptr_t>(this));
    return std::string(ClassName()) + " <" + address + ">";
}

std::int32_t TNXJsonAbstractObject::hash() const {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
    // The high and low 32 bits of the address are XORed and the result reinterpreted as signed.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(address ^ (address >> 32)));
}

bool TNXJsonAbstractObject::instanceOf(const TNXJsonAbstractObject* Value) const {
    return Value != nullptr;
}

const Boolean_* Boolean_::TRUE_() {
    return &Shared().trueValue;
}

const Boolean_* Boolean_::FALSE_() {
    return &Shared().falseValue;
}

std::unique_ptr<TNXJsonAbstractObject> Boolean_::Clone() const {
    return std::make_unique<Boolean_>(fvalue);
}

bool NULL_::equals(const TNXJsonAbstractObject* Value) const {
    // A null pointer counts as equal to a null value, as does any object of class NULL_.
    return Value == nullptr || dynamic_cast<const NULL_*>(Value) != nullptr;
}

}  // namespace nx

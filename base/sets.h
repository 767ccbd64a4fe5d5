// A set over an enumeration whose members have ordinals 0 to 63.
#pragma once

#include <cstdint>
#include <initializer_list>

// The member with ordinal n is bit n of FBits, so membership, union and difference are each one
// bit operation on a 64-bit word.
template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members) {
        for (E m : members) FBits |= Bit(m);
    }
    // Takes a raw mask as Bits() returns it; bits that stand for no member of E stay set and still
    // count in == and !=.
    static constexpr TSet FromBits(uint64_t bits) {
        TSet s;
        s.FBits = bits;
        return s;
    }

    constexpr bool Contains(E member) const { return (FBits & Bit(member)) != 0; }
    constexpr void Include(E member) { FBits |= Bit(member); }
    constexpr void Exclude(E member) { FBits &= ~Bit(member); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint64_t Bits() const { return FBits; }

    constexpr bool operator==(const TSet& other) const { return FBits == other.FBits; }
    constexpr bool operator!=(const TSet& other) const { return FBits != other.FBits; }
    constexpr TSet operator+(const TSet& other) const { return FromBits(FBits | other.FBits); }
    // Members of this set that are not in other: bits 0b111 minus 0b010 give 0b101.
    constexpr TSet operator-(const TSet& other) const { return FromBits(FBits & ~other.FBits); }

private:
    // The ordinal must lie in 0..63; ordinal 3 gives 0b1000.
    static constexpr uint64_t Bit(E member) { return uint64_t{1} << static_cast<unsigned>(member); }
    uint64_t FBits = 0;
};

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/gates.hpp"
#include "core/noise.hpp"
#include "simulator/targets.hpp"

namespace vorn_simulator {

using vorn_core::Gate;
using vorn_core::NoiseChannel;

struct Instruction {
    struct ApplyGate {
        Gate gate;
        Targets targets;  // controls first

        ApplyGate() = default;
        ApplyGate(Gate g, Targets t) : gate(g), targets(std::move(t)) {}
        // The list made from `list` where the gate is stored (see Instruction's
        // constructor from a gate and a list).
        struct FromList {};
        ApplyGate(Gate g, std::span<const std::uint64_t> list, FromList) : gate(g), targets(list) {}
        friend bool operator==(const ApplyGate&, const ApplyGate&) = default;
    };
    struct ApplyNoise {
        NoiseChannel channel;
        std::uint64_t target = 0;
        friend bool operator==(const ApplyNoise&, const ApplyNoise&) = default;
    };
    struct Measure {
        std::uint64_t qubit = 0;
        std::uint64_t cbit = 0;
        friend bool operator==(const Measure&, const Measure&) = default;
    };
    struct MeasureAll {
        friend bool operator==(const MeasureAll&, const MeasureAll&) = default;
    };
    struct Reset {
        std::uint64_t qubit = 0;
        friend bool operator==(const Reset&, const Reset&) = default;
    };
    struct IfEq {
        std::vector<std::uint64_t> cbit_indices;  // entry k is bit k of the number
        std::uint64_t value = 0;
        std::unique_ptr<Instruction> body;  // owned; copied deeply

        IfEq(std::vector<std::uint64_t> indices, std::uint64_t v, Instruction b);
        IfEq(const IfEq& other);
        IfEq(IfEq&&) noexcept = default;
        IfEq& operator=(const IfEq& other);
        IfEq& operator=(IfEq&&) noexcept = default;
        ~IfEq();
        friend bool operator==(const IfEq& a, const IfEq& b);
    };

    using Variant = std::variant<ApplyGate, ApplyNoise, Measure, MeasureAll, Reset, IfEq>;
    Variant v;

    template <class V>
    Instruction(V value) : v(std::move(value)) {}
    // An alternative from its fields, braced (the alternatives are aggregates, which not
    // every compiler builds from parentheses) and moved into place.
    template <class V, class... Args>
    explicit Instruction(std::in_place_type_t<V> t, Args&&... args)
        : v(t, V{std::forward<Args>(args)...}) {}

    // A gate on the targets listed, built in place: no list is made and then moved.
    Instruction(Gate gate, std::span<const std::uint64_t> targets)
        : v(std::in_place_type<ApplyGate>, gate, targets, ApplyGate::FromList{}) {}

    template <class V>
    bool is() const { return std::holds_alternative<V>(v); }
    template <class V>
    const V* get() const { return std::get_if<V>(&v); }
    template <class V>
    V* get() { return std::get_if<V>(&v); }

    friend bool operator==(const Instruction&, const Instruction&) = default;
};

// Record text: "ApplyGate { gate: H, targets: [0] }", "MeasureAll", ...
void record_text(std::string& out, const Instruction& ins);
std::string record_text(const Instruction& ins);

}  // namespace vorn_simulator

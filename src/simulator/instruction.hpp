#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
    // An alternative from its fields, made where the instruction is stored. The fields are
    // braced: the alternatives are aggregates, which not every compiler builds from
    // parentheses.
    template <class V, class... Args>
    explicit Instruction(std::in_place_type_t<V> t, Args&&... args)
        : v(t, V{std::forward<Args>(args)...}) {}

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

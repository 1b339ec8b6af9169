#pragma once

#include <functional>
#include <string>

#include "core/stop.hpp"

// The message of the stop that f ends with, or "<no stop>".
inline std::string stop_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const vorn_core::Stop& s) {
        return s.message;
    }
    return "<no stop>";
}

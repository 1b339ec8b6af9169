#pragma once

namespace vorn_core {

// Our own complex type: the product is always written out as (ac - bd, ad + bc),
// which std::complex does not promise for infinities and NaNs.
template <class T>
struct Complex {
    T re{};
    T im{};

    friend constexpr Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
    friend constexpr Complex operator*(Complex a, Complex b) {
        return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    }
    friend constexpr bool operator==(Complex a, Complex b) { return a.re == b.re && a.im == b.im; }
};

}  // namespace vorn_core

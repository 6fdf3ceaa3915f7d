// A visitor built from lambdas, for the packet enums' variants.
#pragma once

namespace velmora::protocol {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace velmora::protocol

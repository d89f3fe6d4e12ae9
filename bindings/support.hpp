// Code shared by the generated wrapper: what every binding needs to see.
#ifndef murtaven_bindings_support_hpp
#define murtaven_bindings_support_hpp

#include <ql/quantlib.hpp>
#include <stdexcept>
#include <string>

namespace murtaven {
    // Raised by binding code for an argument value outside a function's domain;
    // it reaches Python as ValueError.
    class ValueError : public std::invalid_argument {
      public:
        explicit ValueError(const std::string& what) : std::invalid_argument(what) {}
    };
}

#endif

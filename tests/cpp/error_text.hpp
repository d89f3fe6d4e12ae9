// Test helper: the message a call fails with.
#ifndef murtaven_tests_error_text_hpp
#define murtaven_tests_error_text_hpp

#include <exception>
#include <string>

//! The what() of the E that f throws, or "<no error>" when f returns; any
//! other exception escapes (and fails the test).
template <class E = std::exception, class F>
std::string errorOf(F f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no error>";
}

#endif

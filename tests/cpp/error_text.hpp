// The error-text helper errorOf; it lives in the shared test support (support.hpp).
#ifndef esg_tests_cpp_error_text_hpp
#define esg_tests_cpp_error_text_hpp

#include "support.hpp"

#endif

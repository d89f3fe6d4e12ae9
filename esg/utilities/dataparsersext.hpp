// All text parsers of the library in one include.
#ifndef esg_utilities_dataparsersext_hpp
#define esg_utilities_dataparsersext_hpp

#include <esg/utilities/dateparser.hpp>
#include <esg/utilities/parser.hpp>
#include <esg/utilities/periodparser.hpp>

#endif

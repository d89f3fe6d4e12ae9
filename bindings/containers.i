// Nested vector containers of the system (the guards of MURTAVEN_VECTOR turn
// front(), back() and pop_back() on an empty one into IndexError).

MURTAVEN_VECTOR(IntVectorVector, std::vector<int>)
MURTAVEN_VECTOR(StrVectorVector, std::vector<std::string>)
MURTAVEN_VECTOR(BoolVectorVector, std::vector<bool>)
MURTAVEN_VECTOR(DoubleVectorVector, std::vector<double>)

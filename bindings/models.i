// Bindings of this area are added here.

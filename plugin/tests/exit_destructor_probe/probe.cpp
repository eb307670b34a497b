// Returns the constant 1, whatever state the program is in.
int probe_value() { return 1; }

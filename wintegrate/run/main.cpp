// Placeholder: the run sequence.
int main() { return 1; }

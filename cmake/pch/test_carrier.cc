// The one source of the program whose only product is the tests'
// precompiled header.
int main() { return 0; }

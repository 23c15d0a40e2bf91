// Placeholder until the window and the start-up sequence are built.
int main() { return 0; }

// placeholder: the command line comes with the life cycle
int main() { return 0; }

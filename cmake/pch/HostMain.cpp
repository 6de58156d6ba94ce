// The precompiled headers' host programs need one source of their own.
int main() {
    return 0;
}

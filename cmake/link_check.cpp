// The program of each library's link check (halyard_link_check in
// cmake/Halyard.cmake): it does nothing; its link is the check.
int main() {
    return 0;
}

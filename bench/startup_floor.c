/* The floor of the start-up figure: a static program that reads its input to the end and then
   writes the answer bytes given as its argument, as the server answers the same session. */
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char buffer[4096];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    if (argc > 1) {
        const char* p = argv[1];
        size_t left = strlen(p);
        while (left > 0) {
            ssize_t n = write(1, p, left);
            if (n <= 0)
                return 1;
            p += n;
            left -= (size_t)n;
        }
    }
    return 0;
}

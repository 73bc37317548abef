/* Links the installed engine through playplugin::engine: one port taken and given back. */
#include <playsdk.h>

#include <stdio.h>

int main(void) {
    int32_t port = -1;
    if (!playsdk_get_free_port(&port) || port < 0) return 1;
    if (playsdk_release_port(port) != 1) return 1;
    printf("engine port %d\n", (int)port);
    return 0;
}

/* Calls the two exports through dlopen, as the app does, and checks their results. */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Must match the exports' return layout byte for byte: int32 code, then two pointers. On LP64 the
   code is padded to 8, giving the 24 bytes checked below. */
typedef struct {
    int32_t code;
    const char *result;
    const char *errorMessage;
} CallResult;

typedef CallResult (*StartClash)(const char *, const char *, const char *, int32_t);
typedef CallResult (*StartDelay)(const char *, const char *, const char *, const char *);

/* Counts failures instead of stopping, so every check runs and the exit status reports them all. */
static int failures = 0;
#define CHECK(cond, ...)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "FAILED %s: ", #cond);                                                 \
            fprintf(stderr, __VA_ARGS__);                                                          \
            fprintf(stderr, "\n");                                                                 \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* Binding port 0 on loopback makes the kernel pick an unused port, read back with getsockname; the
   socket is closed so the core can bind that port. */
static int free_port(void) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (struct sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (struct sockaddr *)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

/* Returns 1 only when a TCP connect to the loopback port succeeds. */
static int can_connect(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int ok = connect(s, (struct sockaddr *)&a, sizeof a) == 0;
    close(s);
    return ok;
}

int main(int argc, char **argv) {
    /* A missing library path exits 2, apart from the 1 used for failures. */
    if (argc < 2)
        return 2;
    /* RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than
       at the first call. */
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    StartClash start_clash = (StartClash)dlsym(lib, "startClash");
    StartDelay start_delay = (StartDelay)dlsym(lib, "startDelayServer");
    CHECK(start_clash && start_delay, "exports missing");
    /* Calling a null export would crash, so the run stops once the failure is counted. */
    if (!start_clash || !start_delay)
        return 1;
    CHECK(sizeof(CallResult) == 24, "CallResult is %zu bytes", sizeof(CallResult));

    /* mkdtemp rewrites the XXXXXX in place, which needs this writable array. */
    char dir[] = "/tmp/core-export-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    int mixed = free_port(), controller = free_port(), delay = free_port();
    char path[512], listen[64];
    snprintf(path, sizeof path, "%s/config.yaml", dir);
    FILE *f = fopen(path, "w");
    /* The config makes the core listen on the mixed and controller ports and send everything
       DIRECT. */
    fprintf(f, "mixed-port: %d\nexternal-controller: 127.0.0.1:%d\nrules: [\"MATCH,DIRECT\"]\n",
            mixed, controller);
    fclose(f);
    snprintf(listen, sizeof listen, "127.0.0.1:%d", delay);

    CallResult r = start_clash(dir, "missing.yaml", "clash.log", 0);
    /* The message is read only when the code is nonzero, through short-circuit evaluation. */
    CHECK(r.code != 0 && strstr(r.errorMessage, "not found"), "missing config: %d %s", r.code,
          r.errorMessage);

    r = start_delay(dir, "config.yaml", "clash-delay.log", listen);
    CHECK(r.code == 0, "delay: %s", r.errorMessage);
    r = start_clash(dir, "config.yaml", "clash.log", 0);
    CHECK(r.code == 0, "core: %s", r.errorMessage);
    for (int i = 0; i < 1000; ++i) { /* a second start never starts another one */
        r = start_clash(dir, "config.yaml", "clash.log", 0);
        /* On success both strings must also be non-null. */
        CHECK(r.code == 0 && r.result && r.errorMessage, "repeat %d", i);
    }
    CHECK(can_connect(controller), "controller not listening");
    CHECK(can_connect(mixed), "mixed port not listening");
    CHECK(can_connect(delay), "delay service not listening");
    /* The log names passed to the starts must exist as files in the working directory. */
    snprintf(path, sizeof path, "%s/clash.log", dir);
    CHECK(access(path, F_OK) == 0, "no clash.log");
    snprintf(path, sizeof path, "%s/clash-delay.log", dir);
    CHECK(access(path, F_OK) == 0, "no clash-delay.log");
    /* Removes exactly the three files named; rmdir only succeeds if nothing else was written
       there. */
    const char *files[] = {"config.yaml", "clash.log", "clash-delay.log"};
    for (int i = 0; i < 3; ++i) {
        snprintf(path, sizeof path, "%s/%s", dir, files[i]);
        unlink(path);
    }
    rmdir(dir);
    printf("%s\n", failures ? "FAILED" : "OK");
    return failures ? 1 : 0;
}

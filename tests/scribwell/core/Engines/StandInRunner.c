/* A stand-in for the GGUF speech runner, built for the tests. It "recognises"
 * the loudness of the samples: "loud" above an RMS of 0.05, blanks below.
 * A first sample of exactly 0.125 makes a run spin (polling the abort
 * callback) for up to five seconds; an aborted run returns 13. */
#include <math.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef bool (*transcribe_abort_callback)(void*);
typedef struct transcribe_run_params { uint64_t fields[16]; } transcribe_run_params;
typedef struct transcribe_session {
    transcribe_abort_callback abort;
    void* user;
    char text[64];
} transcribe_session;

static int frees = 0;

int transcribe_open(const char* path, const void* a, const void* b, transcribe_session** out) {
    FILE* f = fopen(path, "rb");
    if (!f) return 2;
    char magic[4] = {0};
    size_t n = fread(magic, 1, 4, f);
    fclose(f);
    if (n != 4 || memcmp(magic, "GGUF", 4) != 0) return 3;
    *out = calloc(1, sizeof(transcribe_session));
    return 0;
}

const char* transcribe_status_string(int status) {
    switch (status) {
        case 0: return "ok";
        case 2: return "model file not found";
        case 3: return "not a GGUF model";
        case 7: return "samples too short";
        case 13: return "aborted";
        default: return NULL;
    }
}

void transcribe_set_abort_callback(transcribe_session* s, transcribe_abort_callback cb, void* user) {
    if (!s) return;
    s->abort = cb;
    s->user = user;
}

void transcribe_run_params_init(transcribe_run_params* p) {
    for (int i = 0; i < 16; ++i) p->fields[i] = 100 + i;
}

int transcribe_run(transcribe_session* s, const float* samples, int32_t count, const transcribe_run_params* p) {
    if (p->fields[4] != 0 || p->fields[0] != 100) return 9;
    if (count < 1) return 7;
    if (samples[0] == 0.125f) {
        for (int i = 0; i < 5000; ++i) {
            if (s->abort && s->abort(s->user)) return 13;
            struct timespec ms = {0, 1000000};
            nanosleep(&ms, NULL);
        }
    }
    if (samples[0] == -0.5f) return 42; /* an unknown status without a text */
    double sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += (double)samples[i] * samples[i];
    double rms = sqrt(sum / count);
    snprintf(s->text, sizeof s->text, "%s", rms > 0.05 ? "  loud \n" : " \n ");
    return 0;
}

const char* transcribe_full_text(transcribe_session* s) { return s->text; }

void transcribe_session_free(transcribe_session* s) {
    ++frees;
    free(s);
}

int stand_in_frees(void) { return frees; }

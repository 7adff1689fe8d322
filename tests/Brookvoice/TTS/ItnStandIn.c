/* A stand-in inverse-normalisation library for the bridge tests. Every
 * normalise function wraps its input in a marker that names the function
 * ("N[...]", "S[...]", "M<span>[...]"), and an input starting with "null" gets no result.
 * Built twice: in full, and (ITN_MINIMAL) with the three required functions
 * only. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char* wrapped(const char* marker, const char* text) {
    if (strncmp(text, "null", 4) == 0) return NULL;
    size_t size = strlen(marker) + strlen(text) + 3;
    char* out = malloc(size);
    snprintf(out, size, "%s[%s]", marker, text);
    return out;
}

char* nemo_normalize(const char* text) { return wrapped("N", text); }
void nemo_free_string(char* text) { free(text); }
const char* nemo_version(void) { return "standin 1.0"; }

#ifndef ITN_MINIMAL
char* nemo_normalize_sentence(const char* text) { return wrapped("S", text); }

char* nemo_normalize_sentence_with_max_span(const char* text, uint32_t span) {
    char marker[32];
    snprintf(marker, sizeof marker, "M%u", span);
    return wrapped(marker, text);
}

static char rules[8][64];
static uint32_t ruleTotal = 0;

void nemo_add_rule(const char* spoken, const char* written) {
    (void)written;
    if (ruleTotal < 8) snprintf(rules[ruleTotal++], sizeof rules[0], "%s", spoken);
}

int32_t nemo_remove_rule(const char* spoken) {
    for (uint32_t i = 0; i < ruleTotal; ++i)
        if (strcmp(rules[i], spoken) == 0) {
            memmove(rules[i], rules[i + 1], (ruleTotal - i - 1) * sizeof rules[0]);
            --ruleTotal;
            return 1;
        }
    return 0;
}

void nemo_clear_rules(void) { ruleTotal = 0; }
uint32_t nemo_rule_count(void) { return ruleTotal; }
#endif

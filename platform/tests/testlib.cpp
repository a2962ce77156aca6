// testlib.cpp: a small library for the loading tests.
extern "C" {
int tl_add(int a, int b) { return a + b; }
int tl_counter = 41;
}

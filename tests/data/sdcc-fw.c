/*
 * Test firmware: three identity bytes at a fixed code address, and an endless loop summing its
 * banner into a counter.
 */
#include <stdint.h>
__code __at(0xF9FB) const uint8_t identity[3] = {0x86, 1, 2};
volatile __xdata uint8_t counter;
static const __code char banner[] = "Kalvi test firmware for the simulated program box";
void main(void) {
    uint16_t i;
    for (;;) {
        for (i = 0; i < sizeof banner; ++i) counter += banner[i];
    }
}

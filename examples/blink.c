/* blink: a small m68k board program. It counts in a word of memory and
   copies a message into a buffer, the kind of first program one loads
   into a new board. Built without a C library (see build.sh). */

static const char message[] = "hello from the board";
volatile unsigned long ticks = 0;
char copy[32] = "initialised data";
unsigned short pattern[4] = {0xa5a5, 0x5a5a, 0x0ff0, 0xf00f};

static void copy_message(char* to, const char* from)
{
    while ((*to++ = *from++) != 0)
        ;
}

int main(void)
{
    copy_message(copy, message);
    for (;;) {
        ticks++;
        pattern[ticks & 3] ^= 0xffff;
    }
}

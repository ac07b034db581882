/* A small m68k program for the ELF fixture: code, read-only data and
   initialised data, linked so that the sections follow each other. */
static const char banner[] = "srecload fixture: text and rodata";
int counter = 0x1234;
long table[8] = {1, 2, 3, 5, 8, 13, 21, 34};
long scratch[16]; /* bss: in memory, not in the file */

static int checksum(const char* p)
{
    int sum = 0;
    while (*p)
        sum = sum * 31 + *p++;
    return sum;
}

void _start(void)
{
    for (int i = 0; i < 8; ++i)
        scratch[i] = table[i] += checksum(banner) + counter;
    for (;;)
        counter++;
}

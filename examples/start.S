| Entry point: first in .text, so the image starts with it. Sets up a
| stack below the program and calls main; main never returns.
	.section .text.start,"ax"
	.globl	_start
_start:
	lea	0x1000,%sp
	jsr	main
1:	bra.s	1b

# Start-up code of the 16-bit MS-DOS programs (the installer stub and the
# DOS test helpers).
#
# Memory model: one 64 KiB segment holds code, data, the work area and the
# stack, with CS = DS = ES = SS for the whole run, so that the 32-bit near
# pointers of g++ -m16 are plain offsets into it (their upper 16 bits are
# always 0). The MZ header asks DOS for the whole segment (see mz_wrap.cpp),
# and the stack starts at its top.
#
#   0000            .text, .rodata, .init_array, .data   (the file image)
#   __bss_start     .bss, cleared here: DOS does not promise zeroed memory
#   _end            free memory, handed out by plat_alloc
#   ...             stack, growing down from FFFCh
#
# Order of start-up: the processor check (8086 instructions only), segments
# and stack, clear .bss, remember the PSP, static constructors,
# dos_platform_init (reads the screen state the program found), hook int 23h
# and int 24h, dos_main, exit with the low 8 bits of its result. DOS itself
# puts int 22h-24h back from the PSP when the program ends, however it ends,
# so the hooks need no undoing.

  .code16

  .section .text.start,"ax"
  .globl _start
_start:
# ---------------------------------------------------------------------------
# Processor check
# ---------------------------------------------------------------------------
# Everything after dos_cpu_checked (the compiled code above all) uses 386
# instructions, which an 8086 or 80286 runs as something else or not at
# all. So the very first instructions, up to dos_cpu_checked, are 8086
# instructions only (tests/dos/check_8086_entry.py disassembles them as
# 8086 code), and they stop an older processor with a message and status
# DOS_OLD_CPU_EXIT_STATUS. The test is the one the flag register allows in
# real mode: an 8086 or 80186 always reads bits 12-15 of FLAGS as 1; an
# 80286 always reads bits 12-14 as 0 (it cannot set IOPL or NT in real
# mode); a 386 or later keeps what POPF put there (in virtual-8086 mode at
# least NT, bit 14). The flags the program found are put back afterwards.
  .equ DOS_OLD_CPU_EXIT_STATUS, 8   # INSTALL_OLD_CPU (installer/installer.h)
  pushf
  pop %bx                  # the flags as found
  mov %bx, %ax
  and $0x0FFF, %ax         # bits 12-15 clear
  push %ax
  popf
  pushf
  pop %ax
  and $0xF000, %ax
  cmp $0xF000, %ax
  je old_cpu               # they came back set: 8086 or 80186
  mov %bx, %ax
  or $0x7000, %ax          # bits 12-14 set
  push %ax
  popf
  pushf
  pop %ax
  push %bx
  popf
  test $0x7000, %ax
  jnz dos_cpu_checked      # one stayed set: 386 or later
old_cpu:
  mov %cs, %ax             # DS:DX = the message (DS is the PSP's here)
  mov %ax, %ds
  mov $old_cpu_message, %dx
  mov $0x09, %ah           # standard output, up to the "$"
  int $0x21
  mov $0x4C00 + DOS_OLD_CPU_EXIT_STATUS, %ax
  int $0x21

  .globl dos_cpu_checked
dos_cpu_checked:
  mov %cs, %ax
  mov %ax, %ds
  mov %ax, %es
  cli
  mov %ax, %ss
  mov $0xFFFC, %esp        # all of ESP: the compiler addresses the stack with it
  sti
  cld

  mov $__bss_start, %di
  mov $__bss_end, %cx
  sub %di, %cx
  xor %al, %al
  rep stosb

  mov $0x62, %ah           # get PSP segment
  int $0x21
  mov %bx, dos_psp_segment

  mov $__init_array_start, %si
1:cmp $__init_array_end, %si
  jae 2f
  push %si
  calll *(%si)
  pop %si
  add $4, %si
  jmp 1b
2:
  calll dos_platform_init

  mov $0x2523, %ax         # Ctrl-C / Ctrl-Break handler
  mov $on_break, %dx
  int $0x21
  mov $0x2524, %ax         # critical error handler
  mov $on_critical_error, %dx
  int $0x21

  calll dos_main
  mov $0x4C, %ah           # exit; AL = low 8 bits of dos_main's result
  int $0x21

# ---------------------------------------------------------------------------
# Ctrl-C and Ctrl-Break
# ---------------------------------------------------------------------------
# DOS calls int 23h when it sees Ctrl-C or Ctrl-Break during a DOS call (for
# a program that makes only file calls: when BREAK is ON). The default
# handler would end the program on the spot, in the middle of its work and
# with the cursor hidden. This one only raises dos_break_requested and
# returns with IRET, which makes DOS carry on with the interrupted call; the
# program asks for the flag (plat_interrupted) where it can stop cleanly.
# A second break, while the program is still on its way out, ends it at
# once: dos_on_break puts the screen right (if the program has one), then
# the exit status is DOS_BREAK_EXIT_STATUS. Ctrl-Break needs no hook of its
# own: DOS's int 1Bh handler only raises the flag that leads here.
  .equ DOS_BREAK_EXIT_STATUS, 4   # INSTALL_INTERRUPTED (installer/installer.h)

on_break:
  cmpb $0, %cs:dos_break_requested
  jne 1f
  movb $1, %cs:dos_break_requested
  iret                     # every register as DOS had it; the flags too
1:call run_on_break
  mov $0x4C00 + DOS_BREAK_EXIT_STATUS, %ax
  int $0x21                # DOS allows any call inside int 23h

# ---------------------------------------------------------------------------
# Critical errors (int 24h)
# ---------------------------------------------------------------------------
# DOS calls int 24h on a disk error (drive not ready, write-protected disk)
# and by default asks "Abort, Retry, Ignore, Fail?" over the program's
# screen. The platform layer promises that a failed operation returns -1 and
# that nothing but the program writes to the screen, so the answer is "fail"
# (AL = 3): the DOS call then returns with CF set. Where DOS does not allow
# "fail" for this error (AH bit 3 clear), "ignore" (AH bit 5), and where
# neither is allowed, "abort", which ends the program, after the same clean-
# up as Ctrl-C. Only AL may change; DOS's stack is in use here.
on_critical_error:
  test $0x08, %ah
  jz 1f
  mov $3, %al
  iret
1:test $0x20, %ah
  jz 2f
  mov $0, %al
  iret
2:call run_on_break
  mov $2, %al
  iret

# Calls dos_on_break, if the program defines one, on a stack of its own in
# the program's segment: the interrupt may come with SS:SP on DOS's stack,
# while compiled code needs SS = DS. A break or critical error while it runs
# does not call it again. Keeps every register but ESP's upper half.
run_on_break:
  cmpl $0, %cs:in_break    # already in the clean-up: skip it
  jne 1f
  movl $1, %cs:in_break
  pushw %ds
  pushw %es
  pushal
  mov %cs, %ax
  mov %ax, %ds
  mov %ax, %es
  mov %ss, saved_ss
  mov %esp, saved_esp
  mov %ax, %ss             # the next instruction runs before any interrupt
  mov $break_stack_top, %esp
  cld
  mov $dos_on_break, %eax
  test %eax, %eax
  jz 2f
  calll dos_on_break
2:mov %cs:saved_ss, %ss
  mov %cs:saved_esp, %esp
  movl $0, %cs:in_break
  popal
  popw %es
  popw %ds
1:ret

  .weak dos_on_break

  .section .rodata
old_cpu_message: .ascii "This installer needs an 80386 or later.\r\n$"

  .section .bss
  .globl dos_psp_segment, dos_break_requested
  .balign 4
dos_psp_segment: .space 2
saved_ss:        .space 2
saved_esp:       .space 4
in_break:        .space 4
dos_break_requested: .space 1   # int 23h came: the user asks the program to stop
  .balign 4
break_stack:     .space 1024
break_stack_top:

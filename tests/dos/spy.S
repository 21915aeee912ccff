# RUNNER's int 21h spy and its EXEC call.
#
# While RUNNER's child runs, int 21h points at spy_handler. The handler
#   - logs every call to a file or disk function (see dos_dump.h for the
#     record) into the log segment, with the registers DOS got and gave back
#     (a rename's name is "OLD>NEW"): DOSBox accepts "set file date and
#     time" (5701h) and "set attributes" (4301h) and changes nothing, so this
#     log is the only way to see which stamps and attributes the program set;
#   - optionally raises int 23h at the start of the child's n-th write (40h),
#     as DOS does when it finds Ctrl-C pending (BREAK ON), and again at the
#     child's m-th int 21h call after that (a second Ctrl-C): the child's own
#     Ctrl-C handler then runs exactly as it would under DOS. Each one is
#     logged as a record of function 23h;
#   - optionally answers as an older MS-DOS does: its version, and for a
#     function above its last one (MS-DOS 3.3: 68h; 3.2: 62h) AL = 0 with
#     the caller's flags, as its dispatcher does;
#   - optionally, at the child's first "get PSP" (62h; crt0 asks for it before
#     anything else), takes the program path out of the child's environment
#     or drops the environment altogether: DOS's EXEC always appends the
#     path, so this is how a program is started without one.
# Everything else is passed straight on to DOS.
#
# The handler runs on the child's stack with the child's DS and ES; its own
# variables are reached through CS (RUNNER's segment).

  .code16
  .text

  .globl spy_handler
spy_handler:
  cmpw $0, %cs:spy_dos_version
  je 1f
  cmp $0x30, %ah            # get version
  jne 2f
  mov %cs:spy_dos_version, %ax
  xor %bx, %bx
  xor %cx, %cx
  iret
2:cmp %cs:spy_dos_last, %ah # functions up to the last one the version has;
  jbe 1f                    # above it the dispatcher sets AL = 0 and returns
  mov $0, %al               # the caller's flags: no carry, no error
  iret
1:cmp $0x62, %ah
  je get_psp
  cmpw $0, %cs:break_again_left  # counting down to the second break?
  je 1f
  decw %cs:break_again_left
  jz raise_break
1:cmp $0x40, %ah
  jne 1f
  cmpw $0, %cs:spy_break_at_write
  je 1f
  decw %cs:spy_break_at_write
  jnz 1f
  pushw %cs:spy_break_again
  popw %cs:break_again_left
raise_break:
  call log_break
  int $0x23                 # if the child's handler returns, the call goes on
1:
  cmp $0x0D, %ah
  je log_unnamed
  cmp $0x36, %ah
  je log_unnamed
  cmp $0x39, %ah
  je log_named
  cmp $0x3A, %ah
  je log_named
  cmp $0x43, %ah
  je log_named
  cmp $0x45, %ah
  je log_unnamed
  cmp $0x68, %ah
  je log_unnamed
  cmp $0x3C, %ah
  je log_named
  cmp $0x3D, %ah
  je log_named
  cmp $0x41, %ah
  je log_named
  cmp $0x56, %ah
  je log_named
  cmp $0x5B, %ah
  je log_named
  cmp $0x6C, %ah
  je log_named_si
  cmp $0x3E, %ah
  je log_unnamed
  cmp $0x40, %ah
  je log_unnamed
  cmp $0x57, %ah
  je log_unnamed
  ljmp *%cs:spy_old21

log_unnamed:
  movw $0, %cs:name_seg
  jmp log_call
log_named_si:
  mov %ds, %cs:name_seg
  mov %si, %cs:name_off
  jmp log_call
log_named:
  mov %ds, %cs:name_seg
  mov %dx, %cs:name_off
log_call:
  mov %es, %cs:in_es
  mov %di, %cs:in_di
  mov %ax, %cs:in_ax
  mov %bx, %cs:in_bx
  mov %cx, %cs:in_cx
  mov %dx, %cs:in_dx
  pushf
  lcall *%cs:spy_old21
  mov %ax, %cs:out_ax
  pushf
  popw %cs:out_flags
  call append_record
  pushw %cs:out_flags
  popf
  lret $2                   # keep DOS's flags, drop the caller's

# A record of function 23h (no registers, no name) where a break is raised.
log_break:
  pushw %cs:name_seg
  movw $0x2300, %cs:in_ax
  movw $0, %cs:in_bx
  movw $0, %cs:in_cx
  movw $0, %cs:in_dx
  movw $0, %cs:out_ax
  movw $0, %cs:out_flags
  movw $0, %cs:name_seg
  call append_record
  popw %cs:name_seg
  ret

# Appends the record of in_*, out_* and the name to the log; keeps every
# register and the flags.
append_record:
  pushf
  pushal
  pushw %ds
  pushw %es
  cld
  mov %cs:spy_log_segment, %es
  mov %cs:spy_log_bytes, %di
  cmp $0xFF00, %di          # room for one more record (12 + 80 bytes)?
  jb 2f
  movb $1, %cs:spy_log_full
  jmp 9f
2:mov %cs:in_ax, %ax
  stosw
  mov %cs:in_bx, %ax
  stosw
  mov %cs:in_cx, %ax
  stosw
  mov %cs:in_dx, %ax
  stosw
  mov %cs:out_ax, %ax
  stosw
  mov %cs:out_flags, %ax
  stosw
  mov %cs:name_seg, %ax
  test %ax, %ax
  jz 4f
  mov %ax, %ds
  mov %cs:name_off, %si
  mov $79, %cx
3:lodsb
  test %al, %al
  jz 4f
  stosb
  loop 3b
4:cmpb $0x56, %cs:in_ax+1   # rename: ">" and the new name from the caller's ES:DI
  jne 6f
  mov $'>', %al
  stosb
  mov %cs:in_es, %ax
  mov %ax, %ds
  mov %cs:in_di, %si
  mov $40, %cx
5:lodsb
  test %al, %al
  jz 6f
  stosb
  loop 5b
6:xor %al, %al
  stosb
  mov %di, %cs:spy_log_bytes
9:popw %es
  popw %ds
  popal
  popf
  ret

get_psp:
  pushf
  lcall *%cs:spy_old21      # BX = the child's PSP
  cmpb $0, %cs:spy_env_mode
  je 9f
  pushal
  pushw %es
  mov %bx, %es
  cmpb $2, %cs:spy_env_mode
  jne 1f
  movw $0, %es:0x2C         # SPY_NO_ENVIRONMENT
  jmp 8f
1:mov %es:0x2C, %ax         # SPY_NO_PATH: find the empty string
  mov %ax, %es
  xor %di, %di
2:cmpb $0, %es:(%di)
  je 4f
3:inc %di
  cmpb $0, %es:(%di)
  jne 3b
  inc %di
  jmp 2b
4:inc %di
  movw $0, %es:(%di)        # no further strings
  movb $0, %es:2(%di)       # and an empty path where the path was
8:movb $0, %cs:spy_env_mode  # the first 62h only
  popw %es
  popal
9:lret $2

  .data
  .balign 4
  .globl spy_old21, spy_log_segment, spy_log_bytes, spy_log_full
  .globl spy_env_mode, spy_break_at_write, spy_break_again, spy_dos_version, spy_dos_last
spy_old21:          .long 0  # offset, segment
spy_log_segment:    .word 0
spy_log_bytes:      .word 0
spy_break_at_write: .word 0  # 0: never; n: at the n-th write
spy_break_again:    .word 0  # 0: never; m: at the m-th call after the first break
spy_dos_version:    .word 0  # 0: DOS's own; else AX of 30h (3.30: 1E03h)
break_again_left:   .word 0
spy_log_full:       .byte 0
spy_env_mode:       .byte 0  # 0: leave alone; 1: no path; 2: no environment
spy_dos_last:       .byte 0  # with spy_dos_version: the last function it has
in_ax:     .word 0
in_bx:     .word 0
in_cx:     .word 0
in_dx:     .word 0
out_ax:    .word 0
out_flags: .word 0
name_seg:  .word 0
name_off:  .word 0
in_es:     .word 0
in_di:     .word 0

# dos_exec: runs a DOS program and waits for it to end (int 21h 4B00h), for
# the programs that time or watch another (the benchmark's TIMER, the tests'
# RUNNER); the installer itself does not use it.
#
#   uint16_t dos_exec(const char* path, void* param_block)
#
# DS:DX = path, ES:BX = the parameter block (environment, command tail,
# two FCBs). DOS 2 keeps only CS:IP across EXEC, so SS:ESP is saved in
# CS-relative memory and the segment registers on the stack. Returns 0, or
# the DOS error when the program could not be started.

  .code16
  .text
  .globl dos_exec
dos_exec:
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  pushw %ds
  pushw %es
  mov 24(%esp), %edx       # 4 + 4 * 4 + 2 * 2 bytes above the first argument
  mov 28(%esp), %ebx
  mov %ss, %cs:exec_ss
  mov %esp, %cs:exec_esp
  mov $0x4B00, %ax
  int $0x21
  cli
  mov %cs:exec_ss, %ss
  mov %cs:exec_esp, %esp
  sti
  jc 1f
  xor %eax, %eax
  jmp 2f
1:movzwl %ax, %eax
2:popw %es
  popw %ds
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  retl

  .data
  .balign 4
exec_esp: .long 0
exec_ss:  .word 0

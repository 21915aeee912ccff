#!/usr/bin/env python3
"""Proves that a DOS program's entry code runs on an 8086.

    check_8086_entry.py PROGRAM.elf     check one program (the ELF that link.ld
                                        made, next to the .EXE in the build)
    check_8086_entry.py --self-test     check the checker on small programs
                                        assembled here, good and bad

crt0.S starts with a processor check that must stop an 8086, 80186 or 80286
with a message before any 386 instruction runs. Everything from _start (the
first byte of the image: the MZ header's entry point is 0000h) up to the
label dos_cpu_checked is disassembled as 8086 code with objdump, and each
instruction must be one an 8086 has:

  - no operand-size, address-size or FS/GS prefix (66h, 67h, 64h, 65h), no
    two-byte opcode (0Fh), none of the one-byte opcodes added by the 80186
    and later (60h-6Fh: PUSHA, POPA, BOUND, ARPL, PUSH/IMUL immediate,
    INS/OUTS; C0h/C1h: shifts by an immediate count; C8h/C9h: ENTER/LEAVE),
    no undocumented or FPU opcode (D6h, F1h, D8h-DFh), no opcode extension
    an 8086 lacks (8Fh, C6h, C7h with reg != 0; FEh reg > 1; FFh reg 7);
  - a mnemonic from the 8086's list (objdump's Intel names);
  - every jump with a target lands inside the range or on its end (the check
    cannot leave early into 386 code); no CALL, RET or IRET.

Exit status 0 when the code passes, 1 with every offending instruction named
when it does not, 2 on a usage or tool error.
"""

import os
import re
import subprocess
import sys
import tempfile

START = "_start"
END = "dos_cpu_checked"

# One-byte opcodes (after the 8086's prefixes) that an 8086 does not run as
# the later processors do.
NOT_8086_OPCODES = (
    {0x0F, 0xC0, 0xC1, 0xC8, 0xC9, 0xD6, 0xF1}
    | set(range(0x60, 0x70))
    | set(range(0xD8, 0xE0))
)
PREFIXES_8086 = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}
PREFIXES_386 = {0x64, 0x65, 0x66, 0x67}

# The 8086's instructions as objdump names them in Intel syntax.
MNEMONICS_8086 = set(
    """
    aaa aad aam aas adc add and call cbw clc cld cli cmc cmp cmps cmpsb cmpsw cwd
    daa das dec div hlt idiv imul in inc int int3 into iret ja jae jb jbe jcxz je
    jg jge jl jle jmp jne jno jnp jns jo jp js lahf lds lea les lock lods lodsb
    lodsw loop loope loopne mov movs movsb movsw mul neg nop not or out pop popf
    push pushf rcl rcr rep repz repnz repe repne ret retf rol ror sahf sar sbb
    scas scasb scasw shl shr stc std sti stos stosb stosw sub test wait fwait
    xchg xlat xlatb xor
    """.split()
)
JUMPS = {
    "ja", "jae", "jb", "jbe", "jcxz", "je", "jg", "jge", "jl", "jle", "jmp", "jne",
    "jno", "jnp", "jns", "jo", "jp", "js", "loop", "loope", "loopne",
}
LEAVES = {"call", "ret", "retf", "iret"}
STRING_PREFIXES = {"rep", "repz", "repnz", "repe", "repne", "lock"}


def run(argv):
    result = subprocess.run(argv, capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write(f"check_8086_entry: {' '.join(argv)} failed:\n{result.stderr}")
        sys.exit(2)
    return result.stdout


def symbols(elf):
    found = {}
    for line in run(["nm", elf]).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] in (START, END):
            found[parts[2]] = int(parts[0], 16)
    return found


def disassemble(elf, start, end):
    """[(address, bytes, mnemonic, operands)] of [start, end)."""
    text = run([
        "objdump", "-d", "-M", "i8086,intel", "--insn-width=16",
        f"--start-address={start}", f"--stop-address={end}", elf,
    ])
    out = []
    for line in text.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$", line)
        if not m:
            continue
        address = int(m.group(1), 16)
        code = bytes(int(b, 16) for b in m.group(2).split())
        words = m.group(3).split(None, 1)
        mnemonic = words[0] if words else ""
        operands = words[1] if len(words) > 1 else ""
        out.append((address, code, mnemonic, operands, line.strip()))
    return out


def problems_of(insn, start, end):
    address, code, mnemonic, operands, _ = insn
    found = []
    i = 0
    while i < len(code) and code[i] in PREFIXES_8086 | PREFIXES_386:
        if code[i] in PREFIXES_386:
            found.append(f"prefix {code[i]:02X}h (386)")
        i += 1
    if i == len(code):
        found.append("prefixes without an opcode")
        return found
    op = code[i]
    modrm_reg = (code[i + 1] >> 3) & 7 if i + 1 < len(code) else 0
    if op in NOT_8086_OPCODES:
        found.append(f"opcode {op:02X}h is not the 8086's")
    if (op in (0x8F, 0xC6, 0xC7) and modrm_reg != 0) or (op == 0xFE and modrm_reg > 1) or (
            op == 0xFF and modrm_reg == 7):
        found.append(f"opcode {op:02X}h /{modrm_reg} is not the 8086's")
    name = mnemonic
    rest = operands
    if name in STRING_PREFIXES and rest:
        name, _, rest = rest.partition(" ")
    if name not in MNEMONICS_8086:
        found.append(f"'{name}' is not an 8086 instruction")
    if name in LEAVES or mnemonic in LEAVES:
        found.append(f"'{name}' leaves the checked code")
    if name in JUMPS:
        target = re.match(r"^(?:0x)?([0-9a-f]+)\b", rest)
        if not target:
            found.append("a jump without a fixed target")
        elif not start <= int(target.group(1), 16) <= end:
            found.append(f"jumps to {int(target.group(1), 16):04X}h, outside {start:04X}h-{end:04X}h")
    return found


def check(elf, quiet=False):
    """0 when the entry code of elf is 8086 code; prints what it checked."""
    found = symbols(elf)
    for name in (START, END):
        if name not in found:
            print(f"{elf}: no symbol {name}")
            return 1
    start, end = found[START], found[END]
    if start != 0:
        print(f"{elf}: {START} is at {start:04X}h; DOS enters the image at 0000h")
        return 1
    if end <= start:
        print(f"{elf}: {END} ({end:04X}h) does not follow {START}")
        return 1
    insns = disassemble(elf, start, end)
    covered = sum(len(i[1]) for i in insns)
    bad = 0
    for insn in insns:
        problems = problems_of(insn, start, end)
        if not quiet or problems:
            print(("  BAD  " if problems else "       ") + insn[4] +
                  ("   <- " + "; ".join(problems) if problems else ""))
        bad += bool(problems)
    if covered != end - start:
        print(f"{elf}: disassembled {covered} of the {end - start} bytes")
        return 1
    if not any(i[2] == "int" and i[3] == "0x21" for i in insns):
        print(f"{elf}: no int 21h in the check: it cannot say anything or exit")
        return 1
    if bad:
        print(f"{elf}: {bad} instruction(s) an 8086 does not run before {END}")
        return 1
    print(f"{elf}: {len(insns)} instructions, {covered} bytes from {START} to {END}: 8086 code")
    return 0


# ---------------------------------------------------------------------------
# The checker's own test: programs it must pass and programs it must refuse
# ---------------------------------------------------------------------------

GOOD = """
  pushf
  pop %bx
  mov %bx, %ax
  and $0x0FFF, %ax
  push %ax
  popf
  cmp $0xF000, %ax
  je 1f
  shl $1, %ax
  shl %cl, %ax
  rep stosb
  jnz dos_cpu_checked
1:mov %cs, %ax
  mov %ax, %ds
  mov $0x4C08, %ax
  int $0x21
"""

# (name, the instruction that breaks the rule, inserted after the first one)
BAD = [
    ("operand size (32-bit register)", "mov $0xFFFC, %esp"),
    ("address size", "mov (%eax), %bx"),
    ("FS prefix", "mov %fs:(%bx), %ax"),
    ("two-byte opcode", "movzx %al, %bx"),
    ("push immediate (186)", "push $0x1234"),
    ("shift by an immediate (186)", "shl $3, %ax"),
    ("pusha (186)", "pusha"),
    ("enter (186)", "enter $4, $0"),
    ("leave (186)", "leave"),
    ("long conditional jump (386)", "je dos_cpu_checked + 0x100"),
    ("jump out of the check", "jmp dos_cpu_checked + 2"),
    ("call", "call dos_cpu_checked"),
    ("return", "ret"),
    ("pushfd", "pushfl"),
]


def self_test():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        def build(name, body):
            source = os.path.join(tmp, name + ".S")
            with open(source, "w") as f:
                f.write("  .code16\n  .text\n  .globl _start, dos_cpu_checked\n_start:\n" + body +
                        "dos_cpu_checked:\n  mov $0xFFFC, %esp\n" + "  nop\n" * 300)
            run(["as", "--32", source, "-o", source + ".o"])
            elf = source + ".elf"
            run(["ld", "-m", "elf_i386", "-Ttext=0", "-e", "_start", source + ".o", "-o", elf])
            return elf

        good = build("good", GOOD)
        if check(good, quiet=True) != 0:
            print("SELF-TEST FAIL: 8086 code refused")
            failures += 1
        lines = GOOD.strip("\n").split("\n")
        for i, (name, insn) in enumerate(BAD):
            body = "\n".join(lines[:1] + ["  " + insn] + lines[1:]) + "\n"
            elf = build(f"bad{i}", body)
            print(f"-- {name}: {insn}")
            if check(elf, quiet=True) == 0:
                print(f"SELF-TEST FAIL: '{insn}' ({name}) passed")
                failures += 1
        # No int 21h: the check could neither say nor exit.
        elf = build("noint", "\n".join(l for l in lines if "int" not in l) + "\n")
        print("-- no int 21h")
        if check(elf, quiet=True) == 0:
            print("SELF-TEST FAIL: a check without int 21h passed")
            failures += 1
    print(f"{len(BAD) + 2 - failures} passed, {failures} failed")
    return 1 if failures else 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.stderr.write(__doc__)
        return 2
    return check(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())

// Stand-in platform layer: message dispatch for x86-64 (System V calling convention).
//
// objc_msgSend(receiver, selector, ...) and objc_msgSend_stret(result, receiver, selector, ...)
// keep every argument register (integer, and vector for floating-point arguments), ask
// standinLookup for the method's function and jump to it, so the method receives the caller's
// arguments (also those on the stack) and returns straight to the caller. A message to nil
// returns zero (nothing is written through a stret result pointer).

    .text

// Keeps the argument registers (and %al, the vector count of variadic calls) in a frame of its
// own, 16-byte aligned for the lookup call.
.macro SAVE_ARGUMENTS
    endbr64
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    subq $192, %rsp
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)
    movq %rdx, 16(%rsp)
    movq %rcx, 24(%rsp)
    movq %r8, 32(%rsp)
    movq %r9, 40(%rsp)
    movq %rax, 48(%rsp)
    movdqu %xmm0, 64(%rsp)
    movdqu %xmm1, 80(%rsp)
    movdqu %xmm2, 96(%rsp)
    movdqu %xmm3, 112(%rsp)
    movdqu %xmm4, 128(%rsp)
    movdqu %xmm5, 144(%rsp)
    movdqu %xmm6, 160(%rsp)
    movdqu %xmm7, 176(%rsp)
.endm

// Puts the arguments back, drops the frame and jumps to the method found (in %rax).
.macro JUMP_TO_METHOD
    movq %rax, %r11
    movq 0(%rsp), %rdi
    movq 8(%rsp), %rsi
    movq 16(%rsp), %rdx
    movq 24(%rsp), %rcx
    movq 32(%rsp), %r8
    movq 40(%rsp), %r9
    movq 48(%rsp), %rax
    movdqu 64(%rsp), %xmm0
    movdqu 80(%rsp), %xmm1
    movdqu 96(%rsp), %xmm2
    movdqu 112(%rsp), %xmm3
    movdqu 128(%rsp), %xmm4
    movdqu 144(%rsp), %xmm5
    movdqu 160(%rsp), %xmm6
    movdqu 176(%rsp), %xmm7
    leave
    .cfi_def_cfa %rsp, 8
    jmp *%r11
.endm


    .globl objc_msgSend
    .type objc_msgSend, @function
objc_msgSend:
    .cfi_startproc
    SAVE_ARGUMENTS
    // standinLookup(receiver, selector)
    call standinLookup
    JUMP_TO_METHOD
    .cfi_endproc
    .size objc_msgSend, .-objc_msgSend

    .globl objc_msgSend_stret
    .type objc_msgSend_stret, @function
objc_msgSend_stret:
    .cfi_startproc
    SAVE_ARGUMENTS
    // standinLookupStret(receiver, selector): the receiver is the second argument here
    movq %rsi, %rdi
    movq %rdx, %rsi
    call standinLookupStret
    JUMP_TO_METHOD
    .cfi_endproc
    .size objc_msgSend_stret, .-objc_msgSend_stret

// The method of every message to nil: zero in the integer and floating-point result registers.
    .globl standinNilMethod
    .type standinNilMethod, @function
standinNilMethod:
    .cfi_startproc
    endbr64
    xorl %eax, %eax
    xorl %edx, %edx
    pxor %xmm0, %xmm0
    pxor %xmm1, %xmm1
    ret
    .cfi_endproc
    .size standinNilMethod, .-standinNilMethod

// The method of every stret message to nil: returns the result pointer, writes nothing.
    .globl standinNilStretMethod
    .type standinNilStretMethod, @function
standinNilStretMethod:
    .cfi_startproc
    endbr64
    movq %rdi, %rax
    ret
    .cfi_endproc
    .size standinNilStretMethod, .-standinNilStretMethod

    .section .note.GNU-stack,"",@progbits

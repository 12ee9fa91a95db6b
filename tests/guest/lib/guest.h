/* Shared helpers for C guest programs. */
#ifndef QEL_GUEST_H
#define QEL_GUEST_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed int s32;

#define IO8(a) (*(volatile u8*)(a))
#define IO16(a) (*(volatile u16*)(a))
#define IO32(a) (*(volatile u32*)(a))

#endif

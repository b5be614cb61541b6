#pragma once
/* Protocol labels of kernel objects and of the meta protocol every server
 * answers. */

enum
{
  Q7_PROTO_KOBJECT = -10,      /* control protocol of every kernel object */
  Q7_PROTO_SCHEDULER = -14,
  Q7_PROTO_FACTORY = -15,
  Q7_PROTO_IRQ_SENDER = -18,
  Q7_PROTO_META = -21,
  Q7_PROTO_DEBUGGER = -23,

  Q7_KOBJECT_OP_BIND = 0x10,
  Q7_FACTORY_GATE = 0,         /* word 0 of a create: the kind of object */
  Q7_FACTORY_ARG_WORD = 0x40001, /* a typed argument of 4 bytes follows */
};

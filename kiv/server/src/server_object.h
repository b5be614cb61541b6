#pragma once
// An object the root task serves: clients reach it through an IPC gate
// whose label is its address. It lives in the object pool's list from its
// construction; its destruction takes back its gate and slots and sends
// the clients still queued at it to the null handler.

#include "q7/re/util/epiface.h"
#include "weak_ref.h"

namespace Kiv {

class Object_pool;

class Server_object : public Q7::Epiface
{
public:
  // Linked at the head of pool's list, or directly behind `behind`.
  explicit Server_object(Object_pool *pool, Server_object *behind = nullptr);
  ~Server_object() override;
  Server_object(Server_object const &) = delete;
  Server_object &operator=(Server_object const &) = delete;

  void add_weak_ref(cxx::Weak_ref_base *r);
  void remove_weak_ref(cxx::Weak_ref_base *r);

  // Whether the object has its gate (its capability word names a slot).
  bool registered() const { return Q7::Cap(cap_word()).is_valid(); }
  Server_object *next_object() const { return _next; }
  Object_pool *pool() const { return _pool; }
  Q7::Cap second_cap() const { return _second_cap; }

private:
  friend class Object_pool;
  void clear_weak_refs();
  void unlink();

  Object_pool *_pool;
  Server_object *_next = nullptr;
  Server_object **_prev_link = nullptr;
  cxx::Weak_ref_base *_weak_refs = nullptr;
  Q7::Cap _second_cap;
};

}

#include "kern/treemap.h"

#include "kern/assert.h"
#include "kern/mapdb_env.h"
#include "kern/ram_quota.h"
#include "types/placement_new.h"

enum : Mword
{
  Frames_granularity = 1024,  // frame arrays are charged and allocated in whole KiB
};

Treemap::Treemap(Mword key_end, Mem_space *owner, Mword page_offset, Mword page_shift,
                 Treemap_slot *frames, Mword const *sub_shifts, Mword sub_shifts_num)
: _key_end(key_end), _owner_id(owner), _page_offset(page_offset), _page_shift(page_shift),
  _physframe(frames), _sub_shifts(sub_shifts), _sub_shifts_num(sub_shifts_num)
{}

// Bytes of a frame array of count frames, rounded up to whole KiB.
Mword Treemap::frames_bytes(Mword count)
{
  Mword const bytes = count * sizeof(Treemap_slot);
  return (bytes + Frames_granularity - 1) & ~(Frames_granularity - 1);
}

// The bytes a treemap of count frames is charged: its record and its array.
Mword Treemap::charge_bytes(Mword count)
{
  return sizeof(Treemap) + frames_bytes(count);
}

// Creates a treemap; charges the owner first and undoes the charge on failure.
Treemap *Treemap::create(Mword order, Mem_space *owner, Mword page_offset,
                         Mword const *shifts, Mword count)
{
  Mword const key_end = Mword(1) << (order - shifts[0]);
  Ram_quota *const q = Mapping_tree::quota(owner);
  if (!q->alloc(charge_bytes(key_end)))
    return nullptr;

  Mapdb_env *const env = Mapdb_env::get();
  Mword const bytes = frames_bytes(key_end);
  void *const array = env->alloc_frames(bytes);
  if (!array)
    {
      q->free(charge_bytes(key_end));
      return nullptr;
    }
  // A zeroed frame has an empty tree and a free lock.
  __builtin_memset(array, 0, bytes);
  auto *const frames = static_cast<Treemap_slot *>(array);

  void *const mem = env->alloc_treemap();
  if (!mem)
    {
      free_frames(frames, key_end, owner);
      q->free(charge_bytes(key_end));
      return nullptr;
    }

  return new (mem) Treemap(key_end, owner, page_offset, shifts[0], frames, shifts + 1,
                           count - 1);
}

// Destroys t and what hangs below it, and returns its charge to its owner.
void Treemap::destroy(Treemap *t)
{
  Mem_space *const owner = t->_owner_id;
  Mword const key_end = t->_key_end;
  free_frames(t->_physframe, key_end, owner);
  t->~Treemap();
  Mapdb_env::get()->free_treemap(t);
  Mapping_tree::quota(owner)->free(charge_bytes(key_end));
}

// Empties the frame: sub-treemaps first (each with its node, charged to the
// sub-treemap's owner), then the mapping nodes.
void Treemap_slot::free_all(Mem_space *owner)
{
  bool const taken = acquire();
  Mapping_tree::Iterator it = &head;
  while (Mapping *const n = *it)
    {
      if (!n->is_subtree())
        {
          it = n->link();
          continue;
        }
      Treemap *const s = n->subtree();
      Ram_quota *const q = Mapping_tree::quota(s->owner());
      Treemap::destroy(s);
      Mapping_tree::erase(q, it);
    }
  Mapping_tree::clear(&head, owner);
  release(taken);
  assert(!has_mappings());
}

// Destroys every tree of a frame array, then the array.
void Treemap::free_frames(Treemap_slot *frames, Mword count, Mem_space *owner)
{
  for (Mword i = 0; i < count; ++i)
    if (frames[i].head)
      frames[i].free_all(owner);

  Mapdb_env::get()->free_frames(frames, frames_bytes(count));
}

// The charge of this treemap plus, for each frame headed by a sub-treemap of
// the same owner, that sub-treemap's node and its own quota size.
Mword Treemap::quota_size() const
{
  Mword bytes = charge_bytes(_key_end);
  for (Mword i = 0; i < _key_end; ++i)
    {
      Mapping const *const head = _physframe[i].head;
      if (head && head->is_subtree())
        bytes += sizeof(Mapping) + head->subtree()->quota_size();
    }
  return bytes;
}

// Rewrites the owner and the virtual position here and in every sub-treemap
// that heads one of this level's frames (those belong to the same owner).
void Treemap::set_owner(Mem_space *new_owner, Mword page_offset)
{
  _owner_id = new_owner;
  _page_offset = page_offset;
  for (Mword i = 0; i < _key_end; ++i)
    {
      Mapping *const head = _physframe[i].head;
      if (head && head->is_subtree())
        head->subtree()->set_owner(new_owner, page_offset + (i << _page_shift));
    }
}

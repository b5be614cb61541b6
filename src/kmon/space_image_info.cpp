/*
 * Keeps a list of image records on each task and reads it back one by one. invoke checks a
 * request, takes a record from the slab, fills it and links it to the object; next_image walks the
 * same extension list, passing over extensions of other types. init_slab must have run before the
 * first add request.
 */
#include "kmon/space_image_info.h"

#include "kern/kmem_slab.h"
#include "kern/kobject_reply.h"
#include "kmon/kobject_names.h"
#include "types/static_object.h"

namespace {

char const image_tag[] = "Kmon_space_image_info";

class Image_record final : public Kobject_extension
{
public:
  char const *type_tag() const override { return image_tag; }
  static void operator delete(void *p);

  Mword base = 0;
  char name[Kmon_name_bytes];
};

Static_object<Kmem_slab> image_slab;

// Records are built by placement new in slab memory, so delete must hand them back to the slab.
void Image_record::operator delete(void *p) { image_slab->free(p); }

Image_record *image_after(Kobject_extension *e)
{
  // Compares the tag's address, not its text, so image_tag must remain a single array.
  for (; e; e = e->next)
    if (e->type_tag() == image_tag)
      return static_cast<Image_record *>(e);
  return nullptr;
}

unsigned image_count(Kobject_dbg *task)
{
  unsigned n = 0;
  for (Image_record *r = image_after(task->debug_extensions); r; r = image_after(r->next))
    ++n;
  return n;
}

}

void Kmon_space_image_info::init_slab() { image_slab.construct(sizeof(Image_record), 4, "fixed size"); }

bool Kmon_space_image_info::invoke(Kobject *o, Mword *reply_tag, Kmon_request const &r)
{
  using namespace Kobject_reply;
  if (r.in[0] != Op_add_image)
    return false;
  if (r.words() < 2)
    {
      *reply_tag = error(Invalid);
      return true;
    }
  // A task with 16 records fails the count check, and the slab is not touched; both failures give
  // the same No_memory reply.
  void *const m = image_count(o) < Images_max ? image_slab->alloc() : nullptr;
  if (!m)
    {
      *reply_tag = error(No_memory);
      return true;
    }
  Image_record *const rec = new (m) Image_record;
  rec->base = r.in[1];
  kmon_copy_name(rec->name, r.in + 2, r.words() - 2);
  rec->link(o);
  *reply_tag = 0;
  return true;
}

bool Kmon_space_image_info::next_image(Kobject_dbg *task, void const **cursor, Image *image)
{
  Kobject_extension *const from = *cursor
    ? static_cast<Image_record const *>(*cursor)->next
    : task->debug_extensions;
  Image_record *const r = image_after(from);
  if (!r)
    return false;
  *cursor = r;
  *image = { r->base, r->name };
  return true;
}

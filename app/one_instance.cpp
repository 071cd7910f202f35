#include "app/one_instance.h"

namespace app {

InstanceHolder instanceHolder(InstanceNameFound found, const Text& ownerSid) {
  switch (found) {
    case InstanceNameFound::Created:
    case InstanceNameFound::Failed:
      return InstanceHolder::Nobody;
    case InstanceNameFound::Existing:
      // Only the Administrators or SYSTEM can own an object under this name
      // made with INSTANCE_OBJECT_SDDL; a standard user's object is owned by
      // that user.
      return ownerSid == ADMINISTRATORS_SID || ownerSid == LOCAL_SYSTEM_SID
                 ? InstanceHolder::AnotherCopy
                 : InstanceHolder::Foreign;
    case InstanceNameFound::Refused:
      // Every copy grants the Administrators full control of its object.
      return InstanceHolder::Foreign;
  }
  return InstanceHolder::Nobody;
}

Text foreignInstanceMessage(const Text& ownerSid) {
  const Text owner = ownerSid.empty() ? Text() : "(所有者:" + ownerSid + ")";
  return "本程序的单实例标记被其他程序抢先占用" + owner + ",它不是本程序的副本,程序无法继续！";
}

}  // namespace app

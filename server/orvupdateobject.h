// The update object: a component that applies a dataset's record updates
// its own way. The dataset and the object name each other (the dataset's
// UpdateObject, the object's dataset); setting either side through the
// dataset keeps both in step.
#pragma once

#include "server/orvcomponent.h"
#include "server/orvdatasetbase.h"

namespace orv {

class TORVDataSet;

class TORVDataSetUpdateObject : public TComponent {
 public:
  explicit TORVDataSetUpdateObject(TComponent* AOwner) : TComponent(AOwner) {}

  // The dataset it serves, nil for none.
  virtual TORVDataSet* GetDataSet() = 0;
  // Called by the dataset's UpdateObject setter; nil detaches.
  virtual void SetDataSet(TORVDataSet* Value) = 0;
  virtual void Apply(TUpdateKind UpdateKind) = 0;

 protected:
  // A dataset that goes no longer has this object, and this object no
  // longer serves it.
  void Notification(TComponent* AComponent, TOperation Operation) override;
};

}  // namespace orv

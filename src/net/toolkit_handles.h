// Owning handles for the toolkit's C-style objects, so that every network,
// parameter set, association and dataset is released exactly once on every
// path. Each handle only frees its object; ending an association on the wire
// (release or abort) stays an explicit step of the caller.
#pragma once

#include <memory>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/assoc.h"

namespace korva {

namespace net {

struct NetworkDropper {
  void operator()(T_ASC_Network* network) const { ASC_dropNetwork(&network); }
};
struct ParametersDestroyer {
  void operator()(T_ASC_Parameters* params) const { ASC_destroyAssociationParameters(&params); }
};
// Frees the association and the parameters it owns; an association still
// open on the wire is dropped (transport closed) without a release.
struct AssociationDestroyer {
  void operator()(T_ASC_Association* association) const { ASC_destroyAssociation(&association); }
};

using NetworkHandle = std::unique_ptr<T_ASC_Network, NetworkDropper>;
using ParametersHandle = std::unique_ptr<T_ASC_Parameters, ParametersDestroyer>;
using AssociationHandle = std::unique_ptr<T_ASC_Association, AssociationDestroyer>;
using DatasetHandle = std::unique_ptr<DcmDataset>;

}  // namespace net

}  // namespace korva

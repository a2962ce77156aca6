// confidence.h: confidences of boxes and clusters from the language's
// networks.
//
//   inputs:   cls_box_inputs, cls_cluster_inputs
//   scoring:  cls_score_clusters, cls_score_confidence_step
//
// Network A serves every recognition mode but 3, network B mode 3. The
// inputs are written into the language's scratch vector (4 bytes an input)
// as integers: 460 for a true boolean, 51 for a false one.
#pragma once
#include <cstdint>

struct KDL_BOX;
struct KDL_CLUSTER;
struct KDL_NET;

// The network of the current recognition mode; null without a language.
KDL_NET* cls_confidence_net(void);
// The 29 box inputs from index 0 (the box's first candidate).
void cls_box_inputs(const KDL_BOX* box, int32_t* in);
// The 31 cluster inputs from the network's header value.
void cls_cluster_inputs(const KDL_CLUSTER* cluster, const KDL_NET* net, int32_t* in);

// The confidence of every cluster from `first` to `last` along the
// clusters' next links (a finished line's words: cls_score_cluster_confidence
// reads them from the line). The first cluster gets confidence 0.
void cls_score_clusters(KDL_CLUSTER* first, KDL_CLUSTER* last);
// The confidence check of the cluster steps: 1 when the cluster has a weak
// or empty box, else 0 (engine value 11 the threshold; 0 turns it off).
int cls_score_confidence_step(KDL_CLUSTER* cluster);

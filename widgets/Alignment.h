#pragma once

class QWidget;

// Absolute layouts in which some children stick to an edge of their parent,
// named by the dynamic property "align" of the child: "alTop" and "alBottom"
// span the parent's width at that edge with their own height, "alClient"
// fills what is left. Children are placed in creation order, edges first.
void AlignChildren(QWidget *parent);

// Keeps every parent of an aligned child in the tree below root aligned
// whenever it is resized (root included); a parent already kept so is left
// as it is.
void InstallAlignment(QWidget *root);

// layers.h: the engine's layers joined at start-up. The entry layer sits
// above page preparation and document output and connects them here.
//
//   eng_layers_link
#pragma once

// Installs region output into the region store and the writers' reset into
// the document model. Called before the start-up
// chain (eng_init_chain), which then builds the writers' tables.
void eng_layers_link(void);

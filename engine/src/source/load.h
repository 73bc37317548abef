// How much the engine has to do at once, for sizing what each port runs.
#ifndef PLAYSDK_LOAD_H
#define PLAYSDK_LOAD_H

namespace playsdk {

// Ports allocated now (defined with the port table, above this layer: the decoders size
// their threads by it).
int ports_in_use();

}  // namespace playsdk

#endif

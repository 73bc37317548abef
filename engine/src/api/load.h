// How much the engine has to do at once, for sizing what each port runs.
#ifndef PLAYSDK_LOAD_H
#define PLAYSDK_LOAD_H

namespace playsdk {

// Ports allocated now (defined with the port table).
int ports_in_use();

}  // namespace playsdk

#endif

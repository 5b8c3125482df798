/*
 * Each override calls the method of the same name on the wrapped device with its arguments
 * unchanged and returns that result code as it is. Handles travel by reference, so the wrapped
 * device writes straight into the caller's variables. The objects it creates are not wrapped:
 * calls made on a queue, task or kernel go to them directly and do not pass here again. A derived
 * class therefore controls device calls only, and can act before or after forwarding, or not
 * forward at all. The wrapped device must outlive the last call made through this class.
 */
#pragma once

// A CmDevice that passes every call on to another device. Tests derive from it
// and override the calls whose answers or order they want to control.

#include <cm_rt.h>

namespace zel5::test {

// The override keyword ties each signature to CmDevice, so a change in that interface breaks the
// build instead of leaving a call that is silently not forwarded.
class ForwardingDevice : public CmDevice {
public:
    // Borrows the device and does not check it; a null pointer would only show at the first
    // forwarded call. In the initializer the left name is the member and the right one the
    // parameter.
    explicit ForwardingDevice(CmDevice* inner) : inner(inner) {}
    // Leaves the wrapped device alone; whoever created it releases it. Being virtual, it lets a
    // derived double be deleted through a pointer to this class.
    virtual ~ForwardingDevice() = default;

    INT CreateBuffer(UINT size, CmBuffer*& pSurface) override { return inner->CreateBuffer(size, pSurface); }
    // One of three overloads. A derived class that overrides just one hides the other two for
    // calls made on the derived type, unless it adds a using declaration; calls through a CmDevice
    // pointer still find them all.
    INT CreateSurface2D(UINT width, UINT height, CM_SURFACE_FORMAT format, CmSurface2D*& pSurface) override {
        return inner->CreateSurface2D(width, height, format, pSurface);
    }
    INT CreateSurface3D(UINT width, UINT height, UINT depth, CM_SURFACE_FORMAT format,
                        CmSurface3D*& pSurface) override {
        return inner->CreateSurface3D(width, height, depth, format, pSurface);
    }
    INT CreateSurface2D(VASurfaceID iVASurface, CmSurface2D*& pSurface) override {
        return inner->CreateSurface2D(iVASurface, pSurface);
    }
    // The count describes both arrays, and neither array is looked at here.
    INT CreateSurface2D(VASurfaceID* iVASurface, const UINT surfaceCount, CmSurface2D** pSurface) override {
        return inner->CreateSurface2D(iVASurface, surfaceCount, pSurface);
    }
    // The handle is passed by reference, so what the wrapped device writes back on destruction
    // reaches the caller's variable.
    INT DestroySurface(CmBuffer*& pSurface) override { return inner->DestroySurface(pSurface); }
    INT DestroySurface(CmSurface2D*& pSurface) override { return inner->DestroySurface(pSurface); }
    INT DestroySurface(CmSurface3D*& pSurface) override { return inner->DestroySurface(pSurface); }
    // Work submitted through the queue goes straight to the wrapped device's own object, so a
    // derived class cannot observe it from here.
    INT CreateQueue(CmQueue*& pQueue) override { return inner->CreateQueue(pQueue); }
    // No default arguments are repeated in these overrides. Defaults belong to the static type of
    // the call, so a call on this class has to spell out options even where CmDevice gives a
    // default.
    INT LoadProgram(void* pCommonISACode, const UINT size, CmProgram*& pProgram, const char* options) override {
        return inner->LoadProgram(pCommonISACode, size, pProgram, options);
    }
    INT CreateKernel(CmProgram* pProgram, const char* kernelName, CmKernel*& pKernel, const char* options) override {
        return inner->CreateKernel(pProgram, kernelName, pKernel, options);
    }
    // The extra fncPnt argument selects the matching five-argument overload of the wrapped device;
    // dropping it would quietly pick the shorter one.
    INT CreateKernel(CmProgram* pProgram, const char* kernelName, const void* fncPnt, CmKernel*& pKernel,
                     const char* options) override {
        return inner->CreateKernel(pProgram, kernelName, fncPnt, pKernel, options);
    }
    INT CreateSampler(const CM_SAMPLER_STATE& sampleState, CmSampler*& pSampler) override {
        return inner->CreateSampler(sampleState, pSampler);
    }
    INT DestroyKernel(CmKernel*& pKernel) override { return inner->DestroyKernel(pKernel); }
    INT DestroySampler(CmSampler*& pSampler) override { return inner->DestroySampler(pSampler); }
    INT DestroyProgram(CmProgram*& pProgram) override { return inner->DestroyProgram(pProgram); }
    INT DestroyThreadSpace(CmThreadSpace*& pTS) override { return inner->DestroyThreadSpace(pTS); }
    // The task keeps its concrete type, so a dynamic_cast to the device's own task class still
    // works for a task created through this class.
    INT CreateTask(CmTask*& pTask) override { return inner->CreateTask(pTask); }
    INT DestroyTask(CmTask*& pTask) override { return inner->DestroyTask(pTask); }
    // capValueSize is a reference, so the wrapped device can report a size back; SetCaps takes it
    // by value.
    INT GetCaps(CM_DEVICE_CAP_NAME capName, size_t& capValueSize, void* pCapValue) override {
        return inner->GetCaps(capName, capValueSize, pCapValue);
    }
    INT CreateThreadSpace(UINT width, UINT height, CmThreadSpace*& pTS) override {
        return inner->CreateThreadSpace(width, height, pTS);
    }
    // The address goes on unchanged and the memory stays the caller's, who must keep it until the
    // surface is destroyed.
    INT CreateBufferUP(UINT size, void* pSystMem, CmBufferUP*& pSurface) override {
        return inner->CreateBufferUP(size, pSystMem, pSurface);
    }
    INT DestroyBufferUP(CmBufferUP*& pSurface) override { return inner->DestroyBufferUP(pSurface); }
    // Both pitch and physicalSize are outputs. An override that does not forward has to set them
    // itself before it returns success.
    INT GetSurface2DInfo(UINT width, UINT height, CM_SURFACE_FORMAT format, UINT& pitch, UINT& physicalSize) override {
        return inner->GetSurface2DInfo(width, height, format, pitch, physicalSize);
    }
    // Aliases the caller's memory like CreateBufferUP. A derived class can note the address and
    // the handle here to follow their lifetimes.
    INT CreateSurface2DUP(UINT width, UINT height, CM_SURFACE_FORMAT format, void* pSysMem,
                          CmSurface2DUP*& pSurface) override {
        return inner->CreateSurface2DUP(width, height, format, pSysMem, pSurface);
    }
    // An override that wants to inspect the surface or its memory has to do so before forwarding,
    // as the handle may not be used afterwards.
    INT DestroySurface2DUP(CmSurface2DUP*& pSurface) override { return inner->DestroySurface2DUP(pSurface); }
    // The two surface arrays have the same type, and so do the two counts, so a swap of forward
    // and backward would compile; the order has to be kept by hand.
    INT CreateVmeSurfaceG7_5(CmSurface2D* pCurSurface, CmSurface2D** pForwardSurface, CmSurface2D** pBackwardSurface,
                             const UINT surfaceCountForward, const UINT surfaceCountBackward,
                             SurfaceIndex*& pVmeIndex) override {
        return inner->CreateVmeSurfaceG7_5(pCurSurface, pForwardSurface, pBackwardSurface, surfaceCountForward,
                                           surfaceCountBackward, pVmeIndex);
    }
    INT DestroyVmeSurfaceG7_5(SurfaceIndex*& pVmeIndex) override { return inner->DestroyVmeSurfaceG7_5(pVmeIndex); }
    INT CreateSampler8x8(const CM_SAMPLER_8X8_DESCR& smplDescr, CmSampler8x8*& psmplrState) override {
        return inner->CreateSampler8x8(smplDescr, psmplrState);
    }
    INT DestroySampler8x8(CmSampler8x8*& pSampler) override { return inner->DestroySampler8x8(pSampler); }
    INT CreateSampler8x8Surface(CmSurface2D* p2DSurface, SurfaceIndex*& pDIIndex, CM_SAMPLER8x8_SURFACE surf_type,
                                CM_SURFACE_ADDRESS_CONTROL_MODE address_mode) override {
        return inner->CreateSampler8x8Surface(p2DSurface, pDIIndex, surf_type, address_mode);
    }
    INT DestroySampler8x8Surface(SurfaceIndex*& pDIIndex) override { return inner->DestroySampler8x8Surface(pDIIndex); }
    // Four integers of one type: thread space first, then group space, each as width and height.
    // The compiler would not notice a mix-up.
    INT CreateThreadGroupSpace(UINT thrdSpaceWidth, UINT thrdSpaceHeight, UINT grpSpaceWidth, UINT grpSpaceHeight,
                               CmThreadGroupSpace*& pTGS) override {
        return inner->CreateThreadGroupSpace(thrdSpaceWidth, thrdSpaceHeight, grpSpaceWidth, grpSpaceHeight, pTGS);
    }
    INT DestroyThreadGroupSpace(CmThreadGroupSpace*& pTGS) override { return inner->DestroyThreadGroupSpace(pTGS); }
    INT SetL3Config(const L3ConfigRegisterValues* l3_c) override { return inner->SetL3Config(l3_c); }
    INT SetSuggestedL3Config(L3_SUGGEST_CONFIG l3_s_c) override { return inner->SetSuggestedL3Config(l3_s_c); }
    INT SetCaps(CM_DEVICE_CAP_NAME capName, size_t capValueSize, void* pCapValue) override {
        return inner->SetCaps(capName, capValueSize, pCapValue);
    }
    INT CreateSamplerSurface2D(CmSurface2D* p2DSurface, SurfaceIndex*& pSamplerSurfaceIndex) override {
        return inner->CreateSamplerSurface2D(p2DSurface, pSamplerSurfaceIndex);
    }
    INT CreateSamplerSurface3D(CmSurface3D* p3DSurface, SurfaceIndex*& pSamplerSurfaceIndex) override {
        return inner->CreateSamplerSurface3D(p3DSurface, pSamplerSurfaceIndex);
    }
    INT DestroySamplerSurface(SurfaceIndex*& pSamplerSurfaceIndex) override {
        return inner->DestroySamplerSurface(pSamplerSurfaceIndex);
    }
    // The print buffer belongs to the wrapped device, so it is set up and flushed there.
    INT InitPrintBuffer(size_t printbufsize) override { return inner->InitPrintBuffer(printbufsize); }
    INT FlushPrintBuffer() override { return inner->FlushPrintBuffer(); }
    INT CreateVebox(CmVebox*& pVebox) override { return inner->CreateVebox(pVebox); }
    INT DestroyVebox(CmVebox*& pVebox) override { return inner->DestroyVebox(pVebox); }
    INT GetVaDpy(VADisplay*& pva_dpy) override { return inner->GetVaDpy(pva_dpy); }
    // Has two outputs, the VA surface id and the surface object made for it.
    INT CreateVaSurface2D(UINT width, UINT height, CM_SURFACE_FORMAT format, VASurfaceID& iVASurface,
                          CmSurface2D*& pSurface) override {
        return inner->CreateVaSurface2D(width, height, format, iVASurface, pSurface);
    }
    // Here the memory pointer is itself a reference, unlike in CreateBufferUP, so the wrapped
    // device can hand an address back.
    INT CreateBufferSVM(UINT size, void*& pSystMem, uint32_t accessFlag, CmBufferSVM*& pSurface) override {
        return inner->CreateBufferSVM(size, pSystMem, accessFlag, pSurface);
    }
    INT DestroyBufferSVM(CmBufferSVM*& pSurface) override { return inner->DestroyBufferSVM(pSurface); }
    INT CreateSamplerSurface2DUP(CmSurface2DUP* p2DUPSurface, SurfaceIndex*& pSamplerSurfaceIndex) override {
        return inner->CreateSamplerSurface2DUP(p2DUPSurface, pSamplerSurfaceIndex);
    }
    // Destination first, source second. Both are kernel pointers, so swapped arguments would still
    // compile.
    INT CloneKernel(CmKernel*& pKernelDest, CmKernel* pKernelSrc) override {
        return inner->CloneKernel(pKernelDest, pKernelSrc);
    }
    INT CreateSurface2DAlias(CmSurface2D* p2DSurface, SurfaceIndex*& aliasSurfaceIndex) override {
        return inner->CreateSurface2DAlias(p2DSurface, aliasSurfaceIndex);
    }
    INT CreateHevcVmeSurfaceG10(CmSurface2D* pCurSurface, CmSurface2D** pForwardSurface, CmSurface2D** pBackwardSurface,
                                const UINT surfaceCountForward, const UINT surfaceCountBackward,
                                SurfaceIndex*& pVmeIndex) override {
        return inner->CreateHevcVmeSurfaceG10(pCurSurface, pForwardSurface, pBackwardSurface, surfaceCountForward,
                                              surfaceCountBackward, pVmeIndex);
    }
    INT DestroyHevcVmeSurfaceG10(SurfaceIndex*& pVmeIndex) override {
        return inner->DestroyHevcVmeSurfaceG10(pVmeIndex);
    }
    INT CreateSamplerEx(const CM_SAMPLER_STATE_EX& sampleState, CmSampler*& pSampler) override {
        return inner->CreateSamplerEx(sampleState, pSampler);
    }
    INT FlushPrintBufferIntoFile(const char* filename) override { return inner->FlushPrintBufferIntoFile(filename); }
    // Six integers of one type: width, height and depth of the thread space, then the same three
    // for the group space.
    INT CreateThreadGroupSpaceEx(UINT thrdSpaceWidth, UINT thrdSpaceHeight, UINT thrdSpaceDepth, UINT grpSpaceWidth,
                                 UINT grpSpaceHeight, UINT grpSpaceDepth, CmThreadGroupSpace*& pTGS) override {
        return inner->CreateThreadGroupSpaceEx(thrdSpaceWidth, thrdSpaceHeight, thrdSpaceDepth, grpSpaceWidth,
                                               grpSpaceHeight, grpSpaceDepth, pTGS);
    }
    INT CreateSampler8x8SurfaceEx(CmSurface2D* p2DSurface, SurfaceIndex*& pDIIndex, CM_SAMPLER8x8_SURFACE surf_type,
                                  CM_SURFACE_ADDRESS_CONTROL_MODE address_mode, CM_FLAG* pFlag) override {
        return inner->CreateSampler8x8SurfaceEx(p2DSurface, pDIIndex, surf_type, address_mode, pFlag);
    }
    INT CreateSamplerSurface2DEx(CmSurface2D* p2DSurface, SurfaceIndex*& pSamplerSurfaceIndex,
                                 CM_FLAG* pFlag) override {
        return inner->CreateSamplerSurface2DEx(p2DSurface, pSamplerSurfaceIndex, pFlag);
    }
    INT CreateBufferAlias(CmBuffer* pBuffer, SurfaceIndex*& pAliasIndex) override {
        return inner->CreateBufferAlias(pBuffer, pAliasIndex);
    }
    INT SetVmeSurfaceStateParam(SurfaceIndex* pVmeIndex, CM_VME_SURFACE_STATE_PARAM* pSSParam) override {
        return inner->SetVmeSurfaceStateParam(pVmeIndex, pSSParam);
    }
    int32_t GetVISAVersion(uint32_t& majorVersion, uint32_t& minorVersion) override {
        return inner->GetVISAVersion(majorVersion, minorVersion);
    }
    int32_t CreateQueueEx(CmQueue*& pQueue, CM_QUEUE_CREATE_OPTION QueueCreateOption) override {
        return inner->CreateQueueEx(pQueue, QueueCreateOption);
    }
    INT CreateBufferStateless(size_t size, uint32_t option, void* sysMem,
                              CmBufferStateless*& pBufferStateless) override {
        return inner->CreateBufferStateless(size, option, sysMem, pBufferStateless);
    }
    INT DestroyBufferStateless(CmBufferStateless*& pSurface) override {
        return inner->DestroyBufferStateless(pSurface);
    }
    int32_t DispatchTask() override { return inner->DispatchTask(); }
    // The pitch is an output, chosen by the wrapped device, not a request by the caller.
    INT CreateSurface2DStateless(uint32_t width, uint32_t height, uint32_t& pitch,
                                 CmSurface2DStateless*& pSurface) override {
        return inner->CreateSurface2DStateless(width, height, pitch, pSurface);
    }
    int32_t DestroySurface2DStateless(CmSurface2DStateless*& pSurface) override {
        return inner->DestroySurface2DStateless(pSurface);
    }

protected:
    // Protected so that overrides can reach the real device directly, for example to forward after
    // a check. It is not owned. Calls that the wrapped device makes on itself do not come back
    // through these overrides.
    CmDevice* inner;
};

} // namespace zel5::test
